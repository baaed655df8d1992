// Connect and Disconnect over and over while a source keeps sending and the
// window thread sends too: no crash, no hang, no notice, both handles 0
// after each Disconnect, and only whole messages reach the monitor.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "fake_platform.h"
#include "midi_link.h"
#include "router_harness.h"

namespace {

using namespace std::chrono_literals;

TEST(Reconnecting, ConnectAndDisconnectWhileMessagesFlow)
{
    fake::Platform::Get().Reset();
    testjack::ChildProcess source, monitor;
    ASSERT_TRUE(e2e::StartTool(source, "midi-source", "src", {"--steady", "--interval-ms", "1"}));
    ASSERT_TRUE(e2e::StartTool(monitor, "midi-monitor", "mon", {"--timeout", "60"}));
    const int output = e2e::WaitForOutput("mon:in");
    const int input = e2e::WaitForInput("src:out");
    ASSERT_GE(output, 0) << monitor.Errors();
    ASSERT_GE(input, 0) << source.Errors();

    for (int round = 0; round < 25; ++round) {
        g_midiLink.OpenOutput(static_cast<UINT>(output));
        g_midiLink.OpenInput(static_cast<UINT>(input));
        ASSERT_NE(g_hMidiOut.load(), nullptr) << "round " << round;
        ASSERT_NE(g_hMidiIn.load(), nullptr) << "round " << round;
        // From the window thread: through the ring, while the process
        // thread forwards the source's messages.
        for (int i = 0; i < 20; ++i) {
            midiOutShortMsg(g_hMidiOut.load(), 0xF8);
            std::this_thread::sleep_for(500us);
        }
        RunDisconnectSequence();
        ASSERT_EQ(g_hMidiIn.load(), nullptr) << "round " << round;
        ASSERT_EQ(g_hMidiOut.load(), nullptr) << "round " << round;
    }
    std::this_thread::sleep_for(50ms);
    source.Stop();
    monitor.Stop();

    const std::set<std::string> whole = {"90 3C 64", "B0 07 64", "80 3C 00", "F8"};
    const std::vector<std::string> received = e2e::MonitorBytes(monitor.Lines());
    EXPECT_FALSE(received.empty());
    for (const std::string& message : received) EXPECT_TRUE(whole.count(message)) << "'" << message << "'";
    for (const fake::Notice& notice : fake::Platform::Get().Notices())
        ADD_FAILURE() << "notice: " << notice.title << ": " << notice.text;
}

}  // namespace
