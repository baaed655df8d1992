// Connect and Disconnect over and over while a source keeps sending and the
// window thread sends too: no crash, no hang, no notice, both handles 0
// after each Disconnect, and only whole messages reach the monitor; every
// message played while a link stands arrives, once and in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <numeric>
#include <set>
#include <thread>

#include "fake_platform.h"
#include "midi_link.h"
#include "peer_client.h"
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

// Disconnect, then Connect at once, a thousand times (ROUTER_RECONNECT_ROUNDS
// sets another count), while a player plays one numbered message a cycle.
// JACK reports the departure of each closed link late, with port ids the
// next link reuses: none of that may cost the next link its input (a
// notice) or a message. The player holds still while Connect runs, so the
// first message played after Connect returned is the first the router gets,
// and it must arrive too.
//
// A cycle the server runs late (an xrun) loses messages on any link. A
// control sink linked straight to the player the whole time shows where
// that happened: a Connect may be left out only where the control missed a
// message of the same stretch, and no more than one in ten.
TEST(Reconnecting, AThousandReconnectsInARowLoseNothingWhileConnected)
{
    fake::Platform::Get().Reset();
    const char* wanted = std::getenv("ROUTER_RECONNECT_ROUNDS");
    const int rounds = wanted != nullptr ? std::atoi(wanted) : 1000;
    ASSERT_GT(rounds, 0) << "ROUTER_RECONNECT_ROUNDS: a whole number above 0";
    std::atomic<bool> playing{false};
    std::atomic<std::uint32_t> played{0};
    testjack::PeerClient player;
    ASSERT_TRUE(player.Open("player", true, [&](void* buffer, jack_nframes_t) {
        jack_midi_clear_buffer(buffer);
        if (!playing.load()) return;
        const std::uint32_t next = played.load(std::memory_order_relaxed);
        if (testjack::WritePacked(buffer, testjack::Numbered(next))) played.store(next + 1);
    }));
    testjack::RecordingSink listener, control;
    ASSERT_TRUE(listener.Open("listener"));
    ASSERT_TRUE(control.Open("control"));
    ASSERT_TRUE(player.LinkWith(control.Client().PortName()));
    const int output = e2e::WaitForOutput(listener.Client().PortName());
    const int input = e2e::WaitForInput(player.PortName());
    ASSERT_GE(output, 0);
    ASSERT_GE(input, 0);

    // Per Connect, the numbers that must arrive: from the first played after
    // Connect returned to the latest that arrived before Disconnect.
    struct Span {
        std::uint32_t first, last;
    };
    std::vector<Span> spans;
    const auto latest = [&] { return testjack::NumberOf(listener.Latest()); };
    for (int round = 0; round < rounds; ++round) {
        playing = false;
        // A cycle that read `playing` before it changed has ended.
        ASSERT_TRUE(player.WaitCycles(2)) << "round " << round << ": the player stopped";
        g_midiLink.OpenOutput(static_cast<UINT>(output));
        g_midiLink.OpenInput(static_cast<UINT>(input));
        ASSERT_NE(g_hMidiOut.load(), nullptr) << "round " << round;
        ASSERT_NE(g_hMidiIn.load(), nullptr) << "round " << round;
        if (!fake::Platform::Get().Notices().empty()) {
            ADD_FAILURE() << "round " << round << ": a notice";
            break;
        }
        const std::uint32_t first = played.load();
        ASSERT_LT(first, 1u << 18) << "round " << round << ": the message numbers would repeat";
        const std::size_t before = listener.Count();
        playing = true;
        ASSERT_TRUE(testjack::WaitUntil([&] { return listener.Count() > before && latest() >= first + 2; }))
            << "round " << round << ": nothing forwarded";
        spans.push_back({first, latest()});
        RunDisconnectSequence();
        ASSERT_EQ(g_hMidiIn.load(), nullptr) << "round " << round;
        ASSERT_EQ(g_hMidiOut.load(), nullptr) << "round " << round;
    }
    for (const fake::Notice& notice : fake::Platform::Get().Notices())
        ADD_FAILURE() << "notice: " << notice.title << ": " << notice.text;
    ASSERT_FALSE(spans.empty());
    const std::uint32_t end = spans.back().last;
    ASSERT_TRUE(testjack::WaitUntil([&] { return testjack::NumberOf(control.Latest()) >= end; }))
        << "the control stopped at " << testjack::NumberOf(control.Latest()) << " of " << end;

    const auto numbersOf = [](const testjack::RecordingSink& sink) {
        std::vector<std::uint32_t> numbers;
        for (const std::uint32_t packed : sink.Received()) numbers.push_back(testjack::NumberOf(packed));
        return numbers;
    };
    const std::vector<std::uint32_t> routed = numbersOf(listener);
    const std::vector<std::uint32_t> direct = numbersOf(control);
    const auto within = [](const std::vector<std::uint32_t>& numbers, const Span& span) {
        std::vector<std::uint32_t> part;
        std::copy_if(numbers.begin(), numbers.end(), std::back_inserter(part),
                     [&](std::uint32_t n) { return n >= span.first && n <= span.last; });
        return part;
    };
    // PipeWire alone still loses a message now and then on a link the router
    // has just made, more often on a busy machine (platform/winmm/README.md,
    // "JACK on PipeWire"): at most one judged Connect in 100 may miss
    // messages there, each named below, and only by missing them: what
    // arrives is still once each and in order. Anything more, and any loss
    // on jackd, fails.
    const bool onPipeWire = testjack::TestServerKind() == testjack::ServerKind::PipeWire;
    const std::size_t lossesAllowed = onPipeWire ? spans.size() / 100 : 0;
    std::size_t judged = 0;
    std::size_t lossy = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        std::vector<std::uint32_t> due(spans[i].last - spans[i].first + 1);
        std::iota(due.begin(), due.end(), spans[i].first);
        if (within(direct, spans[i]) != due) continue;  // the server lost them on the straight link too
        ++judged;
        const std::vector<std::uint32_t> arrived = within(routed, spans[i]);
        if (arrived == due) continue;
        const bool onlyMissing = std::includes(due.begin(), due.end(), arrived.begin(), arrived.end()) &&
                                 std::adjacent_find(arrived.begin(), arrived.end(), std::greater_equal<>()) ==
                                     arrived.end();
        if (onlyMissing && ++lossy <= lossesAllowed) {
            std::printf("round %zu: %zu of %zu messages played after Connect returned went missing\n", i,
                        due.size() - arrived.size(), due.size());
            continue;
        }
        EXPECT_EQ(arrived, due) << "played after Connect returned, in round " << i;
    }
    std::printf("%zu of %zu Connects judged; the control missed messages during the others\n", judged,
                spans.size());
    if (onPipeWire)
        std::printf("%zu judged Connects lost messages on PipeWire (at most %zu allowed)\n", lossy, lossesAllowed);
    EXPECT_GE(judged * 10, spans.size() * 9) << "the server lost messages on the control link during more than "
                                                "one Connect in ten: too few left to judge";
}

}  // namespace
