// Devices whose ports go away while the router is linked to them and come
// back: the router's lists follow and the link comes back with no key
// pressed, from the MIDI services' own reports alone. The test thread plays
// the window thread: it handles each report as WM_DEVICECHANGE would be.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "numbered_link.h"
#include "peer_client.h"
#include "router_harness.h"
#include "router_window_follow.h"

namespace {

using namespace std::chrono_literals;

using testdevices::Offered;
using testdevices::OpenFiles;
using testdevices::ResidentKiB;

// The router window's part, over fake lists and the real MIDI services.
class DeviceReturnTest : public testdevices::RouterWindowTest {};

// A player of one numbered message a cycle and a recorder, as devices the
// router links; each can be unplugged (closed) and plugged back (opened again
// under the same name).
struct Devices {
    e2e::NumberedPlayer player;
    testjack::RecordingSink synth;

    // Closed before the sink's storage goes, however the test ends.
    ~Devices()
    {
        synth.Client().Close();
        player.Close();
    }

    bool PlugPlayer() { return player.Open("player"); }

    std::uint32_t Latest() const { return testjack::NumberOf(synth.Latest()); }

    // Forwarding goes on: a message played from now on arrives.
    bool Forwarding() const
    {
        const std::uint32_t first = player.Played() + 1;
        return testjack::WaitUntil([&] { return synth.Count() > 0 && Latest() >= first; }, 20s);
    }
};

// After a return, nothing from before the unplug arrives: every message the
// synth recorded from index `from` on is newer than `newestBefore`, the
// newest it had before. (A synth plugged back records from index 0 again.)
void ExpectNothingReplayed(const testjack::RecordingSink& synth, std::size_t from, std::uint32_t newestBefore,
                           const std::string& when)
{
    const std::vector<std::uint32_t> received = synth.Received();
    for (std::size_t i = from; i < received.size(); ++i)
        if (testjack::NumberOf(received[i]) <= newestBefore) {
            ADD_FAILURE() << when << ": message " << testjack::NumberOf(received[i]) << " arrived after "
                          << newestBefore;
            return;
        }
}

TEST_F(DeviceReturnTest, ALinkComesBackWithItsDevicesAndNotToOneThatTookTheirPlace)
{
    Devices devices;
    ASSERT_TRUE(devices.PlugPlayer());
    ASSERT_TRUE(devices.synth.Open("synth"));
    ASSERT_NO_FATAL_FAILURE(Connect("synth:in", "player:out"));
    ASSERT_TRUE(devices.Forwarding());

    // The output goes; another device comes while it is away.
    const std::uint32_t newestBeforeOutput = devices.Latest();
    devices.synth.Client().Close();
    ASSERT_TRUE(FollowUntil([] { return g_hMidiOut.load() == nullptr; })) << "the output was never let go";
    testjack::RecordingSink intruder;
    ASSERT_TRUE(intruder.Open("intruder"));
    ASSERT_TRUE(FollowUntil([&] { return Offered(fake.Entries(outputList.m_hWnd), "intruder:in"); }))
        << "the list never offered the new device";
    EXPECT_EQ(g_hMidiOut.load(), nullptr);

    // The output comes back: forwarding resumes with no key pressed.
    ASSERT_TRUE(devices.synth.Open("synth"));
    ASSERT_TRUE(FollowUntil([] { return g_hMidiOut.load() != nullptr; })) << "the output never came back";
    EXPECT_TRUE(devices.Forwarding());
    ExpectNothingReplayed(devices.synth, 0, newestBeforeOutput, "output back");

    // The input goes and comes back.
    devices.player.Close();
    ASSERT_TRUE(FollowUntil([] { return g_hMidiIn.load() == nullptr; })) << "the input was never let go";
    const std::size_t beforeInput = devices.synth.Count();
    const std::uint32_t newestBeforeInput = devices.Latest();
    ASSERT_TRUE(devices.PlugPlayer());
    ASSERT_TRUE(FollowUntil([] { return g_hMidiIn.load() != nullptr; })) << "the input never came back";
    EXPECT_TRUE(devices.Forwarding());
    ExpectNothingReplayed(devices.synth, beforeInput, newestBeforeInput, "input back");

    EXPECT_EQ(intruder.Count(), 0u) << "a device that took the old place got messages";
}

// Rounds of unplug and replug, the output and the input in turn, while the
// player plays. ROUTER_DEVICE_STORM_ROUNDS sets how many (20 by default).
TEST_F(DeviceReturnTest, UnplugAndReplugRoundsWhilePlaying)
{
    // The fake's record of every call would grow with the rounds and hide
    // what the router itself keeps; nothing here reads it.
    fake.SetLogging(false);
    const char* asked = std::getenv("ROUTER_DEVICE_STORM_ROUNDS");
    const int rounds = asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) : 20;
    Devices devices;
    ASSERT_TRUE(devices.PlugPlayer());
    ASSERT_TRUE(devices.synth.Open("synth"));
    ASSERT_NO_FATAL_FAILURE(Connect("synth:in", "player:out"));
    // While both devices are there and linked, from the first number played
    // after the link stood to the latest that arrived before an unplug,
    // every message arrives once and in order; PipeWire may lose only what
    // was played near a cycle the player or the synth ran late, jackd
    // nothing.
    std::uint32_t linkedFrom = devices.player.Played();
    ASSERT_TRUE(devices.Forwarding());
    int touched = 0;
    std::size_t missed = 0;
    const auto judgeWhileLinked = [&](int round) {
        const e2e::NumberSpan due{linkedFrom, devices.Latest()};
        if (due.last < due.first) return;
        const auto disturbed = e2e::DisturbedAround({&devices.player.Client(), &devices.synth.Client()});
        const std::string wrong = e2e::JudgeLink(e2e::NumbersWithin(e2e::NumbersOf(devices.synth), due), due,
                                                 devices.player, disturbed, missed,
                                                 {&devices.player.Client(), &devices.synth.Client()});
        EXPECT_EQ(wrong, "") << "before the unplug of round " << round << " (numbers " << due.first << " to "
                             << due.last << ")";
        if (e2e::TouchesAny(due, devices.player, disturbed)) ++touched;
    };

    int filesBefore = 0;
    long memoryBefore = 0;
    for (int round = 0; round < rounds; ++round) {
        if (round == 2) {  // once the first rounds have made what is kept for reuse
            filesBefore = OpenFiles();
            memoryBefore = ResidentKiB();
        }
        ASSERT_LT(devices.player.Played() + 10000, e2e::NumberedPlayer::kNumbers) << "round " << round
                                                                                  << ": the numbers would run out";
        judgeWhileLinked(round);
        const bool output = round % 2 == 0;
        const std::uint32_t newestBefore = devices.Latest();
        const std::size_t from = output ? 0 : devices.synth.Count();
        if (output) {
            devices.synth.Client().Close();
            ASSERT_TRUE(FollowUntil([] { return g_hMidiOut.load() == nullptr; })) << "round " << round;
            ASSERT_TRUE(devices.synth.Open("synth")) << "round " << round;
            ASSERT_TRUE(FollowUntil([] { return g_hMidiOut.load() != nullptr; })) << "round " << round;
        } else {
            devices.player.Close();
            ASSERT_TRUE(FollowUntil([] { return g_hMidiIn.load() == nullptr; })) << "round " << round;
            ASSERT_TRUE(devices.PlugPlayer()) << "round " << round;
            ASSERT_TRUE(FollowUntil([] { return g_hMidiIn.load() != nullptr; })) << "round " << round;
        }
        linkedFrom = devices.player.Played();
        ASSERT_TRUE(devices.Forwarding()) << "round " << round << ": forwarding did not resume";
        ExpectNothingReplayed(devices.synth, from, newestBefore, "round " + std::to_string(round));
        ASSERT_TRUE(fake.Notices().empty()) << "round " << round;
    }
    if (rounds > 2) {
        EXPECT_LE(OpenFiles(), filesBefore + 4) << "open files grow with the rounds";
        // PipeWire's libjack keeps some 30 KiB in the process for each client
        // closed (the test's devices: 1,000 rounds, 30 MiB and more, with no
        // router at all), so the bound holds on jackd alone.
        if (testjack::TestServerKind() != testjack::ServerKind::PipeWire) {
            EXPECT_LE(ResidentKiB(), memoryBefore + 16 * 1024) << "memory grows with the rounds";
        }
    }
    judgeWhileLinked(rounds);
    // Where most stretches lay near late cycles, too little was judged.
    EXPECT_LE(touched * 4, rounds + 1) << "more than a quarter of the stretches while linked lay near a late cycle";
    std::printf("%d rounds; %d reports handled; %d stretches while linked lay near a cycle marked late, "
                "%zu messages missing near them\n",
                rounds, handled_, touched, missed);
}

}  // namespace
