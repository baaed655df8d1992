// Connect and Disconnect over and over while a source keeps sending and the
// window thread sends too: no crash, no hang, no notice, both handles 0
// after each Disconnect, and only whole messages reach the monitor; every
// message played while a link stands arrives, once and in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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

// Disconnect, then Connect at once, a thousand times, while a source plays
// one numbered message every cycle. JACK reports the departure of each
// closed link late, with port ids the next link reuses: none of that may
// cost the next link its input (a notice) or a message.
TEST(Reconnecting, AThousandReconnectsInARowLoseNothingWhileConnected)
{
    fake::Platform::Get().Reset();
    std::atomic<std::uint32_t> played{0};
    testjack::PeerClient player;
    ASSERT_TRUE(player.Open("player", true, [&](void* buffer, jack_nframes_t) {
        jack_midi_clear_buffer(buffer);
        const std::uint32_t next = played.load(std::memory_order_relaxed);
        if (testjack::WritePacked(buffer, testjack::Numbered(next))) played.store(next + 1);
    }));
    testjack::RecordingSink listener;
    ASSERT_TRUE(listener.Open("listener"));
    const int output = e2e::WaitForOutput(listener.Client().PortName());
    const int input = e2e::WaitForInput(player.PortName());
    ASSERT_GE(output, 0);
    ASSERT_GE(input, 0);

    // Per Connect, the numbers that must arrive: from the first played in a
    // cycle that began after Connect returned, to the latest that arrived
    // before Disconnect. A cycle the server ran late (an xrun) drops
    // messages on any link, direct or not: a Connect with an xrun reported
    // while it stood, or during the next, is left out of that count.
    struct Span {
        std::uint32_t first, last;
        std::uint64_t xrunsBefore;
    };
    std::vector<Span> spans;
    std::vector<std::uint64_t> xrunsAtRound;
    const auto latest = [&] { return testjack::NumberOf(listener.Latest()); };
    const auto xruns = [&] { return listener.Client().Xruns(); };
    for (int round = 0; round < 1000; ++round) {
        xrunsAtRound.push_back(xruns());
        g_midiLink.OpenOutput(static_cast<UINT>(output));
        g_midiLink.OpenInput(static_cast<UINT>(input));
        ASSERT_NE(g_hMidiOut.load(), nullptr) << "round " << round;
        ASSERT_NE(g_hMidiIn.load(), nullptr) << "round " << round;
        if (!fake::Platform::Get().Notices().empty()) {
            ADD_FAILURE() << "round " << round << ": a notice";
            break;
        }
        const std::uint32_t first = played.load() + 1;
        ASSERT_TRUE(testjack::WaitUntil([&] { return listener.Count() > 0 && latest() >= first; }))
            << "round " << round << ": nothing forwarded";
        spans.push_back({first, latest(), xrunsAtRound.back()});
        RunDisconnectSequence();
        ASSERT_EQ(g_hMidiIn.load(), nullptr) << "round " << round;
        ASSERT_EQ(g_hMidiOut.load(), nullptr) << "round " << round;
    }
    for (const fake::Notice& notice : fake::Platform::Get().Notices())
        ADD_FAILURE() << "notice: " << notice.title << ": " << notice.text;
    ASSERT_TRUE(listener.Client().WaitCycles(4));
    xrunsAtRound.push_back(xruns());
    xrunsAtRound.push_back(xruns());

    // Judged per Connect with no xrun: the numbers in its span arrived once
    // each, in order, none missing.
    //
    // PipeWire alone: in the first cycles of a new link the reading side
    // may get the writer's previous cycle, and what the next cycles carry is
    // then never passed on. A direct link between two clients of this
    // process shows it too (about once in a thousand new links), and no
    // client can see when it is over: there a span is judged from its first
    // arrival if at most its first two messages are missing. Repeats, gaps
    // and disorder after that are failures on PipeWire as on jackd.
    const bool onPipeWire = testjack::TestServerKind() == testjack::ServerKind::PipeWire;
    std::vector<std::uint32_t> numbers;
    for (const std::uint32_t packed : listener.Received()) numbers.push_back(testjack::NumberOf(packed));
    std::size_t counted = 0;
    std::size_t lateStarts = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        Span span = spans[i];
        if (xrunsAtRound[i + 2] != span.xrunsBefore) continue;
        ++counted;
        std::vector<std::uint32_t> arrived;
        std::copy_if(numbers.begin(), numbers.end(), std::back_inserter(arrived),
                     [&](std::uint32_t n) { return n >= span.first && n <= span.last; });
        if (onPipeWire && !arrived.empty() && arrived.front() > span.first && arrived.front() <= span.first + 2) {
            ++lateStarts;
            span.first = arrived.front();
        }
        std::vector<std::uint32_t> due(span.last - span.first + 1);
        std::iota(due.begin(), due.end(), span.first);
        EXPECT_EQ(arrived, due) << "played while connected, in round " << i;
    }
    std::printf("%zu of %zu Connects counted, the others saw xruns (%llu reported)\n", counted, spans.size(),
                static_cast<unsigned long long>(xruns()));
    if (onPipeWire) std::printf("%zu of them lost their first messages to PipeWire's link set-up\n", lateStarts);
    EXPECT_GT(counted, 0u) << "an xrun during every Connect: nothing to judge";
}

}  // namespace
