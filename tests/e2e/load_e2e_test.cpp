// A load through the router: 256 numbered messages per cycle for five
// seconds, from one source to a monitor through the router, to another
// straight, and on PipeWire to a third through a client that only passes
// events on.
// Through the router every message the source's port took arrives once,
// unchanged, in order, in the same cycle as straight and at the frame it was
// sent at: nothing lost, changed, added or moved. A link misses only what
// the server itself dropped for it, where its monitor saw the server run late.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <tuple>

#include "fake_platform.h"
#include "midi_link.h"
#include "numbered_link.h"
#include "pass_through.h"
#include "router_harness.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned kPerCycle = 256;
constexpr unsigned kCycles = 938;  // five seconds of 256 frames at 48 kHz
// How far the router's link may be excused beyond the pass-through's:
// messages lost near a marked cycle (two cycles' worth), and cycles marked
// late (an idle machine marks none on either). Its monitor runs late
// whenever the router does, so its marks alone would excuse the router's
// own lateness; a client in the path costs as much as the client that does
// least, no more.
constexpr linkjudge::Excused kBeyondControl{2 * kPerCycle, 6};
// The fewest messages whose cycles are compared, through the router and
// straight: half the run, or the check could pass on nothing.
constexpr std::size_t kLeastCompared = kPerCycle * kCycles / 2;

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
    // The pass-through, in this process as the router is, measures what a
    // client in the path costs where a late client loses messages: on
    // PipeWire. On jackd nothing may be missing on any link, and its two
    // clients would only add to a load that is already heavy.
    const bool onPipeWire = testjack::TestServerKind() == testjack::ServerKind::PipeWire;
    e2e::PassThrough pass;
    testjack::ChildProcess hop;
    std::vector<testjack::ChildProcess*> monitors = {&routed, &direct};
    if (onPipeWire) {
        ASSERT_TRUE(pass.Open("pass"));
        ASSERT_EQ(jack_connect(pass.Client(), "src:out", pass.InputName().c_str()), 0);
        std::vector<std::string> passed = numbered;
        passed.insert(passed.end(), {"--connect", pass.OutputName()});
        ASSERT_TRUE(e2e::StartTool(hop, "midi-monitor", "hop", passed));
        monitors.push_back(&hop);
    }

    const int output = e2e::WaitForOutput("mon:in");
    const int input = e2e::WaitForInput("src:out");
    ASSERT_GE(output, 0) << routed.Errors();
    ASSERT_GE(input, 0) << source.Errors();
    g_midiLink.OpenOutput(static_cast<UINT>(output));
    g_midiLink.OpenInput(static_cast<UINT>(input));
    ASSERT_NE(g_hMidiOut.load(), nullptr);
    ASSERT_NE(g_hMidiIn.load(), nullptr);
    ASSERT_TRUE(e2e::GoWhenLinked(source, monitors))
        << "router: " << routed.Output() << routed.Errors() << "\ndirect: " << direct.Output() << direct.Errors()
        << "\npass-through: " << hop.Output() << hop.Errors();

    int code = -1;
    ASSERT_TRUE(source.Wait(40s, code));
    EXPECT_EQ(code, 0) << source.Errors();
    // A monitor ends once it has every message; one still waiting when the
    // last has had time to arrive (one deadline for all) is stopped, and reports.
    const auto arrivedBy = std::chrono::steady_clock::now() + 10s;
    for (testjack::ChildProcess* monitor : monitors) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(arrivedBy - std::chrono::steady_clock::now());
        if (!monitor->Wait(std::max(left, 0ms), code)) {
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
    std::vector<std::string> summaries;
    for (testjack::ChildProcess* monitor : monitors) summaries.push_back(e2e::LineStarting(monitor->Lines(), "summary"));
    for (const std::string& summary : summaries) {
        EXPECT_EQ(Count(summary, "foreign"), 0u) << summary;
        EXPECT_EQ(Count(summary, "disorder"), 0u) << summary;
        EXPECT_EQ(Count(summary, "misplaced"), 0u) << summary;
    }

    // Each link gets what the source's port took, once and in order; on
    // PipeWire, but near the cycles its own monitor or the source ran late
    // (PipeWire drops what a late client had not read, or written in time;
    // jackd, synchronous here, waits, so there nothing may be missing). The router's monitor is late
    // whenever the router is: its link is excused no more than the
    // pass-through's, by the margin above.
    const std::vector<linkjudge::Sent> sentInOrder = e2e::CycleMessages(source.Lines());
    const std::vector<linkjudge::Arrived> viaRouter = e2e::Arrivals(routed.Lines());
    const std::vector<linkjudge::Arrived> viaDirect = e2e::Arrivals(direct.Lines());
    const std::vector<linkjudge::Arrived> viaPass = e2e::Arrivals(hop.Lines());
    // Cycles the source ran late, where it may have lost what it sent for
    // every link alike.
    const std::vector<linkjudge::DisturbedSpan> sourceLate = e2e::SourceDisturbedSpans(source.Lines());
    std::printf("the source ran %zu cycles late\n", sourceLate.size());
    linkjudge::Excused excused[3];
    std::size_t link = 0;
    for (const auto& [name, monitor, got] :
         {std::tuple{"router", &routed, &viaRouter}, std::tuple{"direct link", &direct, &viaDirect},
          std::tuple{"pass-through", &hop, &viaPass}}) {
        if (monitor == &hop && !onPipeWire) continue;
        std::vector<linkjudge::DisturbedSpan> spans;
        if (onPipeWire) spans = e2e::DisturbedSpans(monitor->Lines());
        const std::size_t marked = spans.size();
        if (onPipeWire) spans.insert(spans.end(), sourceLate.begin(), sourceLate.end());
        const linkjudge::Verdict verdict = linkjudge::Judge(sentInOrder, *got, spans);
        EXPECT_EQ(verdict.fault, "") << name << ": against what the source sent, with " << marked
                                     << " cycles marked late by its monitor and " << sourceLate.size()
                                     << " by the source";
        std::printf("%s: %zu cycles marked late, %zu messages missing near them or the source's\n", name, marked,
                    verdict.excused);
        excused[link++] = {verdict.excused, marked};
    }
    EXPECT_EQ(linkjudge::ExcusedBeyondControl(excused[0], excused[onPipeWire ? 2 : 1], kBeyondControl), "");

    // Messages arrive in the cycle they were sent in, through the router as
    // straight, wherever neither monitor marked a cycle near it.
    const std::vector<std::uint32_t> marked = e2e::MarkedCycles(routed.Lines(), direct.Lines());
    std::vector<std::int64_t> directCycle(kPerCycle * kCycles, -1);
    for (const linkjudge::Arrived& arrival : viaDirect)
        if (arrival.number < std::ssize(directCycle)) directCycle[arrival.number] = *arrival.cycle;
    std::size_t compared = 0;
    for (const linkjudge::Arrived& arrival : viaRouter) {
        if (arrival.number >= std::ssize(directCycle) || directCycle[arrival.number] < 0) continue;
        const auto straight = static_cast<std::uint32_t>(directCycle[arrival.number]);
        if (e2e::NearAny(marked, *arrival.cycle) || e2e::NearAny(marked, straight)) continue;
        ++compared;
        if (*arrival.cycle != straight) {
            ADD_FAILURE() << "message " << arrival.number << " arrived in cycle " << *arrival.cycle
                          << " through the router, in cycle " << straight << " straight";
            break;
        }
    }
    std::printf("cycles compared for %zu of %zu messages; %zu cycles marked late\n", compared, viaDirect.size(),
                marked.size());
    EXPECT_GE(compared, kLeastCompared) << "too few messages lay away from cycles marked late to compare their cycles";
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
