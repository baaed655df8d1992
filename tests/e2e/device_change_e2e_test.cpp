// Disconnect, the device at the output goes away, another takes its place
// (a synthesizer closed and a new one started), Connect: the router forwards
// to the new one. On PipeWire the new device's node takes the old one's id.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "midi_link.h"
#include "router_harness.h"

namespace {

TEST(DeviceChange, ForwardingReachesTheDeviceThatTookTheOldOnesPlace)
{
    fake::Platform::Get().Reset();
    testjack::ChildProcess source;
    ASSERT_TRUE(e2e::StartTool(source, "midi-source", "src", {"--steady", "--interval-ms", "5"}));
    ASSERT_TRUE(testjack::WaitForPort("src:out")) << source.Errors();
    for (int round = 0; round < 3; ++round) {
        testjack::ChildProcess monitor;
        const std::string name = "synth-" + std::to_string(round);
        ASSERT_TRUE(e2e::StartTool(monitor, "midi-monitor", name, {"--timeout", "60"}));
        const int output = e2e::WaitForOutput(name + ":in");
        const int input = e2e::WaitForInput("src:out");
        ASSERT_GE(output, 0) << monitor.Errors();
        ASSERT_GE(input, 0) << source.Errors();
        g_midiLink.OpenOutput(static_cast<UINT>(output));
        g_midiLink.OpenInput(static_cast<UINT>(input));
        ASSERT_NE(g_hMidiOut.load(), nullptr) << "round " << round;
        ASSERT_NE(g_hMidiIn.load(), nullptr) << "round " << round;
        EXPECT_TRUE(testjack::WaitUntil([&] { return monitor.Lines().size() >= 3; }))
            << "round " << round << ": nothing forwarded to " << name;
        RunDisconnectSequence();
        ASSERT_EQ(g_hMidiOut.load(), nullptr);
        // The device goes only after the router let go of it.
        monitor.Stop();
    }
    for (const fake::Notice& notice : fake::Platform::Get().Notices())
        ADD_FAILURE() << "notice: " << notice.title << ": " << notice.text;
}

}  // namespace
