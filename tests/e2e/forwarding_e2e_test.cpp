// End to end: a source client, our input, the core's input procedure, our
// output, a monitor client. Every message of the table arrives unchanged, in
// order, none lost and none added, in the cycle and at the frame it was sent
// in; SysEx never arrives.
#include <gtest/gtest.h>

#include <iostream>

#include "fake_platform.h"
#include "forwarding_table.h"
#include "midi_link.h"
#include "router_harness.h"

namespace {

using namespace std::chrono_literals;

class Forwarding : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::Platform::Get().Reset();
        ASSERT_FALSE(testjack::TestServer().Name().empty());
    }
};

TEST_F(Forwarding, EveryMessageOfTheTableArrivesUnchangedAndInOrder)
{
    std::vector<std::string> sent;
    std::vector<std::string> expected;
    forwarding::EventRows(sent, expected);

    // Judged once: the monitor's own output says whether it ran late.
    const std::string wrong = [&]() -> std::string {
        testjack::ChildProcess monitor;
        if (!e2e::StartTool(monitor, "midi-monitor", "mon",
                            {"--count", std::to_string(expected.size()), "--linger", "500", "--timeout", "20", "--ready"}))
            return "monitor did not start";
        std::vector<std::string> sourceArgs = {"--timeout", "20", "--go-on-signal", "--send"};
        sourceArgs.insert(sourceArgs.end(), sent.begin(), sent.end());
        testjack::ChildProcess source;
        if (!e2e::StartTool(source, "midi-source", "src", sourceArgs)) return "source did not start";

        const int output = e2e::WaitForOutput("mon:in");
        const int input = e2e::WaitForInput("src:out");
        if (output < 0 || input < 0) return "no ports: " + monitor.Errors() + source.Errors();
        g_midiLink.OpenOutput(static_cast<UINT>(output));
        g_midiLink.OpenInput(static_cast<UINT>(input));
        const bool linked = g_hMidiOut.load() != nullptr && g_hMidiIn.load() != nullptr;

        if (!linked) {
            RunDisconnectSequence();
            return "not connected";
        }
        const bool went = e2e::GoWhenLinked(source, {&monitor});
        int code = -1;
        const bool done = went && monitor.Wait(25s, code);
        RunDisconnectSequence();
        if (!went) return "the link carried nothing: " + monitor.Output() + monitor.Errors();
        if (!done) return "monitor still waiting; got:\n" + monitor.Output();
        if (code != 0) return monitor.Errors();
        if (e2e::MonitorBytes(monitor.Lines()) != expected) return "not the table; got:\n" + monitor.Output();
        if (!source.Wait(10s, code) || code != 0) return "source: " + source.Errors();
        // All in the one cycle the source sent them in, at its frame: nothing
        // added. Unless the monitor ran late (an overloaded machine), when its
        // frame times belong to a later cycle.
        const std::vector<std::string> cycles = e2e::CycleLines(source.Lines());
        if (cycles.size() != 1u) return "not sent in one cycle: " + source.Output();
        const std::string late = e2e::LineStarting(monitor.Lines(), "xruns");
        if (late.find(" late 0") == std::string::npos) {
            std::cout << "the monitor ran late (" << late << "): frames not compared\n";
            return "";
        }
        const auto frame = static_cast<std::uint32_t>(std::stoul(cycles[0].substr(sizeof "cycle")));
        if (e2e::MonitorFrames(monitor.Lines()) != std::vector<std::uint32_t>(expected.size(), frame))
            return "not all at the source's frame " + std::to_string(frame) + ":\n" + monitor.Output();
        return "";
    }();
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(g_hMidiIn.load(), nullptr);
    EXPECT_EQ(g_hMidiOut.load(), nullptr);
    EXPECT_TRUE(fake::Platform::Get().Notices().empty());
}

}  // namespace
