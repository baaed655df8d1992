// The device lists on a JACK server name ports the way a user knows them:
// a program's pretty name for its port; on PipeWire a hardware port by its
// device and port, not by PipeWire's long name for it; and two identical
// devices apart.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <jack/metadata.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "child_process.h"
#include "device_change_seam.h"
#include "jack_server.h"
#include "peer_client.h"

namespace {

using namespace std::chrono_literals;

template <typename Caps, typename Count, typename Query>
std::vector<std::string> Names(Count count, Query query)
{
    std::vector<std::string> names;
    const UINT devices = count();
    for (UINT n = 0; n < devices; ++n) {
        Caps caps{};
        if (query(n, &caps, sizeof caps) == MMSYSERR_NOERROR) names.emplace_back(caps.szPname);
    }
    return names;
}

std::vector<std::string> InputNames()
{
    return Names<MIDIINCAPSA>(midiInGetNumDevs, midiInGetDevCapsA);
}

std::vector<std::string> OutputNames()
{
    return Names<MIDIOUTCAPSA>(midiOutGetNumDevs, midiOutGetDevCapsA);
}

int Position(const std::vector<std::string>& names, const std::string& name)
{
    for (std::size_t n = 0; n < names.size(); ++n)
        if (names[n] == name) return static_cast<int>(n);
    return -1;
}

void CALLBACK Ignore(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

// Opens input `number`, and gives the port our input is linked with.
std::string LinkedInput(int number)
{
    HMIDIIN in = nullptr;
    if (midiInOpen(&in, static_cast<UINT>(number), reinterpret_cast<DWORD_PTR>(Ignore), 0, CALLBACK_FUNCTION) != 0)
        return "(no open)";
    std::vector<std::string> linked;
    testjack::WaitUntil([&] { return !(linked = testjack::ConnectionsOf("midi-router:in")).empty(); });
    midiInClose(in);
    return linked.size() == 1 ? linked[0] : "(" + std::to_string(linked.size()) + " links)";
}

TEST(DeviceNames, PrettyNamesShowAndTwinsAreNumbered)
{
    ASSERT_FALSE(testjack::TestServer().Name().empty());
    const std::string server = testjack::TestServer().Name();
    testjack::ChildProcess first, second;
    for (auto [tool, client] : {std::pair{&first, "kbd-a"}, std::pair{&second, "kbd-b"}}) {
        ASSERT_TRUE(tool->Start({testjack::ToolPath("midi-source"), "--server", server, "--client", client,
                                 "--pretty-name", "Keystation 49 MIDI 1", "--steady"}));
        ASSERT_TRUE(testjack::WaitForPort(std::string(client) + ":out")) << tool->Errors();
    }

    std::vector<std::string> names;
    // As the device waits: a busy machine can delay the names for seconds.
    testjack::WaitUntil([&] { return Position(names = InputNames(), "2- Keystation 49 MIDI 1") >= 0; },
                        std::chrono::seconds(20));
    const int a = Position(names, "Keystation 49 MIDI 1");
    const int b = Position(names, "2- Keystation 49 MIDI 1");
    // The tools say on stderr when the server refused the pretty name.
    ASSERT_GE(a, 0) << testing::PrintToString(names) << first.Errors() << second.Errors();
    ASSERT_GE(b, 0) << testing::PrintToString(names) << first.Errors() << second.Errors();
    // Each entry opens its own device; which comes first is the server's
    // order (PipeWire's follows its node ids, which it reuses).
    std::vector<std::string> linked = {LinkedInput(a), LinkedInput(b)};
    std::sort(linked.begin(), linked.end());
    EXPECT_EQ(linked, (std::vector<std::string>{"kbd-a:out", "kbd-b:out"}));
}

std::atomic<int> g_reports{0};

void CountReport() noexcept
{
    g_reports.fetch_add(1);
}

// A program that gives its port a pretty name only after registering it:
// the change is reported, and the list read then shows the new name. The
// list is read only at a report, as the window reads it. On jackd alone:
// PipeWire's libjack (0.3.65) calls no property change callback, for a
// change made by this process or by another.
TEST(JackdOnlyDeviceNames, APrettyNameSetLateIsReportedAndShown)
{
    ASSERT_EQ(testjack::TestServerKind(), testjack::ServerKind::Jackd) << "PipeWire tells of no property change";
    ASSERT_FALSE(testjack::TestServer().Name().empty());
    device_change::SetListener(&CountReport);
    testjack::PeerClient keyboard;
    ASSERT_TRUE(keyboard.Open("late", true, [](void* buffer, jack_nframes_t) { jack_midi_clear_buffer(buffer); }));
    std::vector<std::string> names;
    int handled = -1;
    // Names read at each report until `shown`; false after the deadline.
    const auto readUntil = [&](const std::string& shown) {
        return testjack::WaitUntil([&] {
            if (const int reports = g_reports.load(); reports != handled) {
                handled = reports;
                names = InputNames();
            }
            return Position(names, shown) >= 0;
        });
    };
    EXPECT_TRUE(readUntil("late:out")) << testing::PrintToString(names);

    jack_port_t* port = jack_port_by_name(keyboard.Jack(), "late:out");
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(jack_set_property(keyboard.Jack(), jack_port_uuid(port), JACK_METADATA_PRETTY_NAME, "Late Keys",
                                "text/plain"),
              0);
    EXPECT_TRUE(readUntil("Late Keys")) << "the new name was never reported: " << testing::PrintToString(names);
    device_change::SetListener(nullptr);
}

// PipeWire names hardware MIDI ports after the card ("Midi-Bridge:<card>
// (capture_0) <port>", a second identical card's with "-<serial>" added),
// far longer than a list entry. Its bridge exists on PipeWire only, so the
// suite is registered for the PipeWire runs alone.
TEST(PipeWireOnlyDeviceNames, HardwarePortsShowTheirDevice)
{
    ASSERT_EQ(testjack::TestServerKind(), testjack::ServerKind::PipeWire) << "a test of PipeWire's bridge ports";
    ASSERT_FALSE(testjack::BridgeToolPath().empty()) << "midi-bridge-ports was not built (PipeWire's headers)";
    ASSERT_FALSE(testjack::TestServer().Name().empty());
    testjack::ChildProcess bridge;
    const std::string card = "Keystation 49";
    const std::string port = "Keystation 49 MIDI 1";
    ASSERT_TRUE(bridge.Start({testjack::BridgeToolPath(), "--server", testjack::TestServer().Name(),
                              "--capture", card + " (capture_0) " + port, card + ":" + port,
                              "alsa:seq:default:client_24:capture_0",
                              "--playback", card + " (playback_0) " + port, card + ":" + port,
                              "alsa:seq:default:client_24:playback_0",
                              "--capture", card + " (capture_0) " + port, card + ":" + port,
                              "alsa:seq:default:client_28:capture_0",
                              "--playback", card + " (playback_0) " + port, card + ":" + port,
                              "alsa:seq:default:client_28:playback_0",
                              "--capture", "Midi Through (capture_0) Midi Through Port-0",
                              "Midi Through:Midi Through Port-0", "alsa:seq:default:client_14:capture_0"}));
    const std::string full = "Midi-Bridge:" + card + " (capture_0) " + port;
    ASSERT_TRUE(testjack::WaitForPort(full)) << bridge.Errors();

    std::vector<std::string> inputs, outputs;
    testjack::WaitUntil([&] {
        return Position(inputs = InputNames(), "Midi Through Port-0") >= 0 &&
               Position(outputs = OutputNames(), "2- " + port) >= 0;
    });
    const int first = Position(inputs, port);
    const int twin = Position(inputs, "2- " + port);
    ASSERT_GE(first, 0) << testing::PrintToString(inputs);
    ASSERT_GE(twin, 0) << testing::PrintToString(inputs);
    EXPECT_GE(Position(inputs, "Midi Through Port-0"), 0) << testing::PrintToString(inputs);
    EXPECT_GE(Position(outputs, port), 0) << testing::PrintToString(outputs);
    EXPECT_GE(Position(outputs, "2- " + port), 0) << testing::PrintToString(outputs);
    // Each entry opens its own device: one the port of that name, the other
    // the twin's, whose name PipeWire gives its serial.
    std::vector<std::string> linked = {LinkedInput(first), LinkedInput(twin)};
    std::sort(linked.begin(), linked.end());
    EXPECT_EQ(linked[0], full);
    EXPECT_EQ(linked[1].rfind(full + "-", 0), 0u) << linked[1];
}

}  // namespace
