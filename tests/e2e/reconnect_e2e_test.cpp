// Connect and Disconnect over and over while a source keeps sending and the
// window thread sends too: no crash, no hang, no notice, both handles 0
// after each Disconnect, and only whole messages reach the monitor; every
// message played while a link stands arrives, once and in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_platform.h"
#include "midi_link.h"
#include "numbered_link.h"
#include "pass_through.h"
#include "peer_client.h"
#include "router_harness.h"

namespace {

using namespace std::chrono_literals;

// How far the router's link may be excused beyond the pass-through's, in
// 1,000 Connects: messages missing near a marked cycle, and Connects that
// lost messages near one.
// An idle machine shows a difference of 0 to 2 of each; a router late one
// cycle in 400 that drops it, 30 more of each.
constexpr linkjudge::Excused kBeyondControl{8, 4};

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

// Disconnect, then Connect at once, a thousand times (ROUTER_RECONNECT_ROUNDS
// sets another count), while a player plays one numbered message a cycle.
// JACK reports the departure of each closed link late, with port ids the
// next link reuses: none of that may cost the next link its input (a
// notice) or a message. The player holds still while Connect runs, so the
// first message played after Connect returned is the first the router gets,
// and it must arrive too.
//
// A cycle PipeWire runs late may lose messages on a link. A control sink
// linked straight to the player the whole time, and on PipeWire another behind a
// client in this process that only passes events on, are judged by the
// same rule as the router's link: only messages played near a cycle marked
// late on that link may be missing (on jackd none). The router's link may
// be excused no more than the pass-through's, plus a small margin: its sink
// runs late whenever the router does, as the pass-through's does whenever
// the pass-through does.
TEST(Reconnecting, AThousandReconnectsInARowLoseNothingWhileConnected)
{
    fake::Platform::Get().Reset();
    const char* wanted = std::getenv("ROUTER_RECONNECT_ROUNDS");
    const int rounds = wanted != nullptr ? std::atoi(wanted) : 1000;
    ASSERT_GT(rounds, 0) << "ROUTER_RECONNECT_ROUNDS: a whole number above 0";
    e2e::NumberedPlayer player;
    player.SetPlaying(false);
    ASSERT_TRUE(player.Open("player"));
    testjack::RecordingSink listener, control, passed;
    ASSERT_TRUE(listener.Open("listener"));
    ASSERT_TRUE(control.Open("control"));
    ASSERT_TRUE(player.Client().LinkWith(control.Client().PortName()));
    // The pass-through measures what a client in the path costs where a
    // late client loses messages: on PipeWire. On jackd nothing may be
    // missing on any link, so there is nothing for it to measure.
    const bool onPipeWire = testjack::TestServerKind() == testjack::ServerKind::PipeWire;
    e2e::PassThrough pass;
    if (onPipeWire) {
        ASSERT_TRUE(pass.Open("pass"));
        ASSERT_TRUE(player.Client().LinkWith(pass.InputName()));
        ASSERT_TRUE(passed.Open("passed"));
        ASSERT_TRUE(passed.Client().LinkWith(pass.OutputName()));
    }
    const int output = e2e::WaitForOutput(listener.Client().PortName());
    const int input = e2e::WaitForInput(player.Client().PortName());
    ASSERT_GE(output, 0);
    ASSERT_GE(input, 0);

    // Per Connect, the numbers that must arrive: from the first played after
    // Connect returned to the latest that arrived before Disconnect.
    std::vector<e2e::NumberSpan> spans;
    const auto latest = [&] { return e2e::LatestNumber(listener); };
    for (int round = 0; round < rounds; ++round) {
        player.SetPlaying(false);
        // A cycle that read the old setting has ended.
        ASSERT_TRUE(player.Client().WaitCycles(2)) << "round " << round << ": the player stopped";
        g_midiLink.OpenOutput(static_cast<UINT>(output));
        g_midiLink.OpenInput(static_cast<UINT>(input));
        ASSERT_NE(g_hMidiOut.load(), nullptr) << "round " << round;
        ASSERT_NE(g_hMidiIn.load(), nullptr) << "round " << round;
        if (!fake::Platform::Get().Notices().empty()) {
            ADD_FAILURE() << "round " << round << ": a notice";
            break;
        }
        const std::uint32_t first = player.Played();
        ASSERT_LT(first + 1000, e2e::NumberedPlayer::kNumbers) << "round " << round << ": the numbers would run out";
        const std::size_t before = listener.Count();
        player.SetPlaying(true);
        ASSERT_TRUE(testjack::WaitUntil([&] { return listener.Count() > before && latest() >= first + 2; }))
            << "round " << round << ": nothing forwarded";
        spans.push_back({first, static_cast<std::uint32_t>(latest())});
        RunDisconnectSequence();
        ASSERT_EQ(g_hMidiIn.load(), nullptr) << "round " << round;
        ASSERT_EQ(g_hMidiOut.load(), nullptr) << "round " << round;
    }
    for (const fake::Notice& notice : fake::Platform::Get().Notices())
        ADD_FAILURE() << "notice: " << notice.title << ": " << notice.text;
    ASSERT_FALSE(spans.empty());
    const std::uint32_t end = spans.back().last;
    ASSERT_TRUE(testjack::WaitUntil([&] { return e2e::LatestNumber(control) >= end; }))
        << "the control stopped at " << e2e::LatestNumber(control) << " of " << end;
    if (onPipeWire) {
        ASSERT_TRUE(testjack::WaitUntil([&] { return e2e::LatestNumber(passed) >= end; }))
            << "the pass-through stopped at " << e2e::LatestNumber(passed) << " of " << end;
    }

    const std::vector<std::uint32_t> routed = listener.Received();
    const std::vector<std::uint32_t> direct = control.Received();
    const std::vector<std::uint32_t> throughPass = passed.Received();
    // PipeWire does not wait for a client that runs late: it starts the next
    // cycle, and what that client had not read yet is lost for it and what
    // it feeds alone. So there each link may miss only what was played near
    // a cycle that the player or the link's own sink marked late (the
    // router's late cycles make its sink late too); on jackd, which waits,
    // nothing. The control shows that the marks account for what the
    // server lost: if it missed anything else, no link can be judged by them.
    const auto controlDisturbed = e2e::DisturbedAround({&player.Client(), &control.Client()});
    const std::string controlWrong =
        e2e::JudgeLink(direct, {0, end}, player, controlDisturbed, {&player.Client(), &control.Client()}).fault;
    EXPECT_EQ(controlWrong, "") << "the control linked straight to the player, with "
                                << controlDisturbed.size() << " marked cycles";
    const auto passDisturbed = e2e::DisturbedAround({&player.Client(), &passed.Client()});
    if (onPipeWire) {
        EXPECT_EQ(
            e2e::JudgeLink(throughPass, {0, end}, player, passDisturbed, {&player.Client(), &passed.Client()}).fault,
            "")
            << "the pass-through, with " << passDisturbed.size() << " marked cycles";
    }

    const auto routerDisturbed = e2e::DisturbedAround({&player.Client(), &listener.Client()});
    const std::vector<linkjudge::Arrived> routedInTurn = linkjudge::ArrivedPacked(routed);
    EXPECT_EQ(std::adjacent_find(routedInTurn.begin(), routedInTurn.end(),
                                 [](const auto& one, const auto& next) { return one.number >= next.number; }),
              routedInTurn.end())
        << "a message came twice or out of order through the router";
    // Each Connect's numbers on every link: the router's may be excused no
    // more than the pass-through's, by the same rule over the same spans.
    linkjudge::Excused routerExcused, controlExcused, passExcused;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const linkjudge::Verdict verdict =
            e2e::JudgeLink(routed, spans[i], player, routerDisturbed, {&player.Client(), &listener.Client()});
        EXPECT_EQ(verdict.fault, "") << "played after Connect returned, in round " << i << " (numbers "
                                     << spans[i].first << " to " << spans[i].last << ")";
        e2e::Tally(routerExcused, verdict);
        e2e::Tally(controlExcused, e2e::JudgeLink(direct, spans[i], player, controlDisturbed,
                                                  {&player.Client(), &control.Client()}));
        if (onPipeWire)
            e2e::Tally(passExcused, e2e::JudgeLink(throughPass, spans[i], player, passDisturbed,
                                                   {&player.Client(), &passed.Client()}));
    }
    std::printf("Connects that lost messages near a cycle marked late: %zu of %zu on the router's link, %zu through the "
                "pass-through, %zu on the control; messages missing near them: %zu, %zu and %zu. "
                "Cycles the server ran late: %zu for the player, %zu for the router's sink, %zu for the "
                "pass-through's, %zu for the control\n",
                routerExcused.spans, spans.size(), passExcused.spans, controlExcused.spans, routerExcused.messages,
                passExcused.messages, controlExcused.messages, player.Client().LateCycles().size(),
                listener.Client().LateCycles().size(), passed.Client().LateCycles().size(),
                control.Client().LateCycles().size());
    // On jackd, where no link may be excused anything, against the control.
    EXPECT_EQ(linkjudge::ExcusedBeyondControl(routerExcused, onPipeWire ? passExcused : controlExcused, kBeyondControl),
              "");
}

}  // namespace
