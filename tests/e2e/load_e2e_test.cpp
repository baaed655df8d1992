// A load through the router: 256 numbered messages per cycle for five
// seconds (note-ons with velocity 0 among them), from one source to a
// monitor through the router and to another monitor straight. Through the
// router every message the source's port took arrives once, unchanged, in
// order, in the same cycle as straight and at the frame it was sent at:
// nothing lost, changed, added or moved. A link misses only what the server
// itself dropped for it, where its monitor saw the server run late.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <tuple>

#include "fake_platform.h"
#include "midi_link.h"
#include "router_harness.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned kPerCycle = 256;
constexpr unsigned kCycles = 938;  // five seconds of 256 frames at 48 kHz
// The most of a run's load the server may disturb for a link and the run
// still be judged: a quarter.
constexpr std::size_t kMostDisturbed = kPerCycle * kCycles / 4;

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
    const std::string routedSummary = e2e::LineStarting(routed.Lines(), "summary");
    const std::string directSummary = e2e::LineStarting(direct.Lines(), "summary");
    const std::string routedTimes = e2e::LineStarting(routed.Lines(), "xruns");
    const std::string directTimes = e2e::LineStarting(direct.Lines(), "xruns");
    std::printf("router: %s, %s\ndirect link: %s, %s\n", routedSummary.c_str(), routedTimes.c_str(),
                directSummary.c_str(), directTimes.c_str());
    // Messages stay what they were whatever the machine does: none comes
    // twice or before one sent earlier, and none at another frame of its
    // cycle than sent.
    for (const std::string& summary : {routedSummary, directSummary}) {
        EXPECT_EQ(Count(summary, "foreign"), 0u) << summary;
        EXPECT_EQ(Count(summary, "disorder"), 0u) << summary;
        EXPECT_EQ(Count(summary, "misplaced"), 0u) << summary;
    }

    // Each link gets what the source's port took, once and in order; on
    // PipeWire, but near the cycles its own monitor marked late. jackd,
    // synchronous here, loses nothing for a late client: there nothing may
    // be missing, late cycles or not. PipeWire keeps its clock and drops
    // what a client was late for: lost for that client and whatever it
    // feeds, not for the others. So the router, one client more on its
    // link, may lose where the direct link beside it did not. The monitor
    // at the end of each link shows where the server disturbed that link
    // (the router's own late cycles reach its monitor, which waits for it).
    // A message missing anywhere else is the router's.
    const bool onPipeWire = testjack::TestServerKind() == testjack::ServerKind::PipeWire;
    const std::vector<e2e::Arrival> sentInOrder = e2e::Arrivals(source.Lines());
    const std::vector<e2e::Arrival> viaRouter = e2e::Arrivals(routed.Lines());
    const std::vector<e2e::Arrival> viaDirect = e2e::Arrivals(direct.Lines());
    for (const auto& [name, monitor, got] : {std::tuple{"router", &routed, &viaRouter},
                                             std::tuple{"direct link", &direct, &viaDirect}}) {
        const std::vector<e2e::DisturbedSpan> spans =
            onPipeWire ? e2e::DisturbedSpans(monitor->Lines()) : std::vector<e2e::DisturbedSpan>{};
        const std::set<std::uint32_t> near = e2e::SentWithin(sentInOrder, spans);
        EXPECT_EQ(e2e::FirstDifference(e2e::Without(*got, near), e2e::Without(sentInOrder, near)), "")
            << name << ": against what the source sent, both less the messages sent near cycles marked late";
        std::printf("%s: %zu messages sent near %zu cycles marked late, %zu lost\n", name, near.size(), spans.size(),
                    sentInOrder.size() - got->size());
        // A run the server disturbed throughout tells little.
        EXPECT_LE(near.size(), kMostDisturbed)
            << name << ": the server disturbed too much of the load to judge the run";
    }

    // Messages arrive in the cycle they were sent in, through the router as
    // straight, wherever neither monitor marked a cycle near it.
    const std::vector<std::uint32_t> marked = e2e::MarkedCycles(routed.Lines(), direct.Lines());
    std::vector<std::int64_t> directCycle(kPerCycle * kCycles, -1);
    for (const e2e::Arrival& arrival : viaDirect)
        if (arrival.number < directCycle.size()) directCycle[arrival.number] = arrival.cycle;
    std::size_t compared = 0;
    for (const e2e::Arrival& arrival : viaRouter) {
        if (arrival.number >= directCycle.size() || directCycle[arrival.number] < 0) continue;
        const auto straight = static_cast<std::uint32_t>(directCycle[arrival.number]);
        if (e2e::NearAny(marked, arrival.cycle) || e2e::NearAny(marked, straight)) continue;
        ++compared;
        if (arrival.cycle != straight) {
            ADD_FAILURE() << "message " << arrival.number << " arrived in cycle " << arrival.cycle
                          << " through the router, in cycle " << straight << " straight";
            break;
        }
    }
    std::printf("cycles compared for %zu of %zu messages; %zu cycles marked late\n", compared, viaDirect.size(),
                marked.size());
    // Where the server kept up with every cycle, nothing may differ from
    // what the source sent.
    if (marked.empty()) {
        const std::string whole = "summary received " + std::to_string(taken) + " disorder 0 misplaced 0 foreign 0";
        EXPECT_EQ(directSummary, whole);
        EXPECT_EQ(e2e::CycleLines(direct.Lines()), sent);
        EXPECT_EQ(routedSummary, whole);
        EXPECT_EQ(e2e::CycleLines(routed.Lines()), sent);
    }
}

}  // namespace
