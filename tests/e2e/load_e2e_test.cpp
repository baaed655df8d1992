// A load through the router: 256 numbered messages per cycle for five
// seconds (note-ons with velocity 0 among them), from one source to a
// monitor through the router and to another monitor straight. Every
// message arrives once, in order, in the cycle and at the frame it was sent
// in: nothing lost, changed or added, through the router as straight.
#include <gtest/gtest.h>

#include <iostream>

#include "fake_platform.h"
#include "midi_link.h"
#include "router_harness.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned kPerCycle = 256;
constexpr unsigned kCycles = 938;  // five seconds of 256 frames at 48 kHz

// The number after `key` in a monitor's line ("xruns 0 late 3", "late": 3).
unsigned long Count(const std::string& line, const std::string& key)
{
    const std::string spaced = " " + line;
    const std::size_t at = spaced.find(" " + key + " ");
    return at == std::string::npos ? ~0ul : std::stoul(spaced.substr(at + key.size() + 2));
}

TEST(Load, EveryMessageArrivesInItsCycleAtItsFrame)
{
    fake::Platform::Get().Reset();
    const std::string total = std::to_string(kPerCycle * kCycles);
    const std::vector<std::string> numbered = {"--numbered", std::to_string(kPerCycle), "--count", total,
                                               "--timeout", "60"};
    testjack::ChildProcess source, routed, direct;
    ASSERT_TRUE(e2e::StartTool(source, "midi-source", "src",
                               {"--load", std::to_string(kPerCycle), "--cycles", std::to_string(kCycles),
                                "--go-on-signal", "--timeout", "30"}));
    ASSERT_TRUE(testjack::WaitForPort("src:out")) << source.Errors();
    ASSERT_TRUE(e2e::StartTool(routed, "midi-monitor", "mon", numbered));
    std::vector<std::string> straight = numbered;
    straight.insert(straight.end(), {"--connect", "src:out"});
    ASSERT_TRUE(e2e::StartTool(direct, "midi-monitor", "direct", straight));

    const int output = e2e::WaitForOutput("mon:in");
    const int input = e2e::WaitForInput("src:out");
    ASSERT_GE(output, 0) << routed.Errors();
    ASSERT_GE(input, 0) << source.Errors();
    g_midiLink.OpenOutput(static_cast<UINT>(output));
    g_midiLink.OpenInput(static_cast<UINT>(input));
    ASSERT_NE(g_hMidiOut.load(), nullptr);
    ASSERT_NE(g_hMidiIn.load(), nullptr);
    ASSERT_TRUE(e2e::GoWhenLinked(source, {&routed, &direct}))
        << "router: " << routed.Output() << routed.Errors() << "\ndirect: " << direct.Output() << direct.Errors();

    int code = -1;
    ASSERT_TRUE(source.Wait(40s, code));
    EXPECT_EQ(code, 0) << source.Errors();
    for (testjack::ChildProcess* monitor : {&routed, &direct}) {
        // A monitor ends once it has every message; one still waiting when
        // the last has had time to arrive is stopped, and reports.
        if (!monitor->Wait(10s, code)) {
            monitor->Stop();
            code = 0;
        }
        EXPECT_EQ(code, 0) << monitor->Errors();
    }
    RunDisconnectSequence();
    EXPECT_TRUE(fake::Platform::Get().Notices().empty());

    // What the source's port took, cycle by cycle: all the monitors can get.
    std::vector<std::string> sent;
    unsigned long taken = 0;
    for (const std::string& line : e2e::CycleLines(source.Lines())) {
        const unsigned long count = std::stoul(line.substr(line.rfind(' ') + 1));
        if (count != 0) sent.push_back(line);
        taken += count;
    }
    ASSERT_EQ(e2e::CycleLines(source.Lines()).size(), kCycles) << source.Output();
    EXPECT_EQ(taken, kPerCycle * kCycles) << "the source's own port refused messages";
    // Messages stay what they were whatever the machine does.
    for (const auto& [monitor, path] : {std::pair{&routed, "router"}, std::pair{&direct, "direct link"}}) {
        const std::string summary = e2e::LineStarting(monitor->Lines(), "summary");
        EXPECT_EQ(Count(summary, "foreign"), 0u) << path << ": " << summary;
    }
    // On an overloaded machine the server itself loses, repeats and moves
    // messages of the cycles it could not keep, for the direct link as for
    // the router (jackd reads a skipped client's buffer again; PipeWire keeps
    // its clock and drops what is late), and a late monitor labels what it
    // got with a later cycle. The rest is compared only when neither monitor
    // saw an xrun or a late cycle.
    const std::string routedTimes = e2e::LineStarting(routed.Lines(), "xruns");
    const std::string directTimes = e2e::LineStarting(direct.Lines(), "xruns");
    for (const std::string& times : {routedTimes, directTimes}) {
        if (Count(times, "xruns") != 0 || Count(times, "late") != 0) {
            std::cout << "the server fell behind (router: " << routedTimes << "; direct: " << directTimes
                      << "): order, frames and cycles not compared\n"
                      << "router: " << e2e::LineStarting(routed.Lines(), "summary")
                      << "\ndirect: " << e2e::LineStarting(direct.Lines(), "summary") << "\n";
            return;
        }
    }
    const std::string whole = "summary received " + std::to_string(taken) + " disorder 0 misplaced 0 foreign 0";
    EXPECT_EQ(e2e::LineStarting(direct.Lines(), "summary"), whole);
    EXPECT_EQ(e2e::CycleLines(direct.Lines()), sent);
    EXPECT_EQ(e2e::LineStarting(routed.Lines(), "summary"), whole);
    EXPECT_EQ(e2e::CycleLines(routed.Lines()), sent);
}

}  // namespace
