// A live rig through the router window's part, on a real JACK server: two
// keyboards of the same name, each keeping its own place in the lists, and a
// keyboard pulled in the middle of a chord, whose notes the synth must hear
// released at once.
#include <gtest/gtest.h>
#include <jack/metadata.h>
#include <jack/midiport.h>
#include <jack/uuid.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "numbered_link.h"
#include "peer_client.h"
#include "router_harness.h"
#include "router_window_follow.h"

namespace {

using namespace std::chrono_literals;

using testdevices::Offered;

class LiveRigTest : public testdevices::RouterWindowTest {
protected:
    bool InputsOffer(const std::string& name)
    {
        return FollowUntil([&] { return Offered(fake.Entries(inputList.m_hWnd), name); });
    }
};

// Gives a client's port the name a user knows it by, as a program sets it.
bool SetPrettyName(const testjack::PeerClient& client, const std::string& pretty)
{
    jack_port_t* port = jack_port_by_name(client.Jack(), client.PortName().c_str());
    return port != nullptr && jack_set_property(client.Jack(), jack_port_uuid(port), JACK_METADATA_PRETTY_NAME,
                                                pretty.c_str(), "text/plain") == 0;
}

constexpr const char* kTwinName = "Twin Keys";

// The other unit of the same model: plays one control change every cycle,
// which the synth must never hear.
constexpr std::uint32_t kTwinMarker = 0x007F10B0;

struct Twin {
    testjack::PeerClient client;

    bool Plug()
    {
        return client.Open("twin-other", true,
                           [](void* buffer, jack_nframes_t) {
                               jack_midi_clear_buffer(buffer);
                               testjack::WritePacked(buffer, kTwinMarker);
                           }) &&
               SetPrettyName(client, kTwinName);
    }
};

TEST_F(LiveRigTest, OfTwoKeyboardsOfOneNameTheLinkKeepsToItsOwn)
{
    Twin twin;
    e2e::NumberedPlayer ours;
    testjack::RecordingSink synth;
    ASSERT_TRUE(synth.Open("synth"));
    // The other unit first, so that ours is the second of the name.
    ASSERT_TRUE(twin.Plug());
    ASSERT_GE(testdevices::WaitForInput(kTwinName), 0);
    ASSERT_TRUE(ours.Open("twin-ours") && SetPrettyName(ours.Client(), kTwinName));
    const std::string oursShown = std::string("2- ") + kTwinName;
    ASSERT_NO_FATAL_FAILURE(Connect("synth:in", oursShown));
    const HMIDIIN linked = g_hMidiIn.load();

    const auto forwarding = [&] {
        const std::uint32_t first = ours.Played() + 1;
        return testjack::WaitUntil(
            [&] { return e2e::LatestNumber(synth) >= first; }, 20s);
    };
    // Every number played from `from` to the latest that arrived came once
    // and in order.
    const auto judge = [&](std::uint32_t from, const std::string& when) {
        const std::int64_t latest = e2e::LatestNumber(synth);
        ASSERT_GE(latest, from) << when;
        const e2e::NumberSpan due{from, static_cast<std::uint32_t>(latest)};
        const auto disturbed = e2e::DisturbedAround({&ours.Client(), &synth.Client()});
        const linkjudge::Verdict verdict =
            e2e::JudgeLink(synth.Received(), due, ours, disturbed, {&ours.Client(), &synth.Client()});
        EXPECT_EQ(verdict.fault, "") << when;
    };
    ASSERT_TRUE(forwarding());
    const std::uint32_t linkedFrom = ours.Played();

    // The other unit is pulled and plugged back: ours keeps its name and its link.
    twin.client.Close();
    ASSERT_TRUE(FollowUntil([&] { return !Offered(fake.Entries(inputList.m_hWnd), kTwinName); }))
        << "the other unit's departure never reached the list";
    EXPECT_TRUE(Offered(fake.Entries(inputList.m_hWnd), oursShown)) << "ours was renamed";
    ASSERT_TRUE(twin.Plug());
    ASSERT_TRUE(InputsOffer(kTwinName)) << "the other unit's return never reached the list";
    EXPECT_TRUE(Offered(fake.Entries(inputList.m_hWnd), oursShown));
    EXPECT_EQ(g_hMidiIn.load(), linked) << "a working link was let go because a twin came or went";
    ASSERT_TRUE(forwarding());
    judge(linkedFrom + 1, "while the other unit came and went");

    // Ours is pulled: the other unit, still there, is never opened in its place.
    ours.Close();
    ASSERT_TRUE(FollowUntil([&] {
        return g_hMidiIn.load() == nullptr && !Offered(fake.Entries(inputList.m_hWnd), oursShown);
    })) << "ours was never let go";
    // Until the window's one more look has run too, nothing is opened.
    ASSERT_TRUE(FollowUntil([&] { return fake.Timers().empty(); })) << "the window never looked once more";
    EXPECT_EQ(g_hMidiIn.load(), nullptr) << "the other unit was opened instead of ours";

    // Ours comes back: linked again, with no key pressed.
    ASSERT_TRUE(ours.Open("twin-ours") && SetPrettyName(ours.Client(), kTwinName));
    ASSERT_TRUE(FollowUntil([] { return g_hMidiIn.load() != nullptr; })) << "ours was not linked again";
    EXPECT_TRUE(Offered(fake.Entries(inputList.m_hWnd), oursShown)) << "ours came back under another number";
    ASSERT_TRUE(forwarding());

    const std::vector<std::uint32_t> received = synth.Received();
    EXPECT_EQ(std::count(received.begin(), received.end(), kTwinMarker), 0) << "the other unit was heard";
}

// A keyboard that plays a chord on request, then holds it.
struct ChordPlayer {
    static constexpr std::uint32_t kChord[3] = {0x643C90, 0x644090, 0x644390};
    testjack::PeerClient client;
    std::atomic<bool> strike{false};
    std::atomic<jack_nframes_t> lastCycle{0};  // the frame its latest cycle began at

    bool Plug()
    {
        return client.Open("chord", true, [this](void* buffer, jack_nframes_t) {
            lastCycle.store(jack_last_frame_time(client.Jack()));
            jack_midi_clear_buffer(buffer);
            if (!strike.exchange(false)) return;
            for (std::uint32_t note : kChord) testjack::WritePacked(buffer, note);
        });
    }
};

TEST_F(LiveRigTest, AKeyboardPulledMidChordLeavesNoNoteSounding)
{
    ChordPlayer keys;
    testjack::RecordingSink synth;
    ASSERT_TRUE(keys.Plug());
    ASSERT_TRUE(synth.Open("synth"));
    ASSERT_NO_FATAL_FAILURE(Connect("synth:in", "chord:out"));
    keys.strike.store(true);
    ASSERT_TRUE(synth.WaitFor(3)) << "the chord never arrived";

    keys.client.Close();
    ASSERT_TRUE(FollowUntil([] { return g_hMidiIn.load() == nullptr; })) << "the input was never let go";
    ASSERT_TRUE(synth.WaitFor(6)) << "the notes were not released";
    // An upper bound: from the keyboard's last cycle until this thread saw
    // the release arrive.
    const double cyclesToRelease = static_cast<double>(jack_frame_time(synth.Client().Jack()) - keys.lastCycle.load()) /
                                   jack_get_buffer_size(synth.Client().Jack());
    EXPECT_NE(g_hMidiOut.load(), nullptr) << "the output stays for the keyboard's return";

    // Nothing else follows: a few more cycles bring nothing.
    ASSERT_TRUE(synth.Client().WaitCycles(20));
    const std::vector<std::uint32_t> received = synth.Received();
    const std::vector<std::uint32_t> expected = {0x643C90, 0x644090, 0x644390, 0x003C80, 0x004080, 0x004380};
    EXPECT_EQ(received, expected);
    std::printf("released within %.1f cycles of the keyboard's last cycle\n", cyclesToRelease);
}

}  // namespace
