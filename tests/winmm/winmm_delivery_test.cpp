// What the JACK driver delivers at the edges of an output's life: at its
// close, with its port buffer full, with its ring full. Peers inside the
// test process record exactly what arrives.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <chrono>
#include <thread>
#include <vector>

#include "delivery.h"
#include "jack_server.h"
#include "link_judge.h"
#include "message_ring.h"
#include "numbered_messages.h"
#include "port_capacity.h"
#include "peer_client.h"
#include "result_names.h"
#include "router_harness.h"

namespace {

using numbered::EncodePacked;

// "" when `got` holds the messages numbered `sent`, each once and in order,
// and nothing else; else the first fault.
std::string Judged(const std::vector<std::uint32_t>& got, const std::vector<linkjudge::Sent>& sent)
{
    return linkjudge::Judge(sent, linkjudge::ArrivedPacked(got), {}).fault;
}

constexpr DWORD kClock = 0xF8;

// A round's verdict. With `excuseLate` (PipeWire), missing messages are
// excused (and counted) when the server ran the sink late during the round:
// there a late sink loses what its peers wrote meanwhile. Anything else is
// a fault.
linkjudge::Verdict JudgedRound(const testjack::PeerClient& sink, std::size_t lateBefore,
                               const std::vector<std::uint32_t>& got, const std::vector<linkjudge::Sent>& sent,
                               bool excuseLate = true)
{
    const std::vector<linkjudge::Arrived> arrived = linkjudge::ArrivedPacked(got);
    const linkjudge::Verdict whole = linkjudge::Judge(sent, arrived, {});
    if (whole.fault.empty() || !excuseLate) return whole;
    sink.WaitCycles(8);  // reports of late cycles come late
    if (sink.LateCycles().size() == lateBefore) return whole;
    return linkjudge::Judge(sent, arrived, {{0, UINT32_MAX}});
}

// Sends clock bytes through `send` until one reaches `sink`, then lets the
// last of them arrive: "" once nothing but clock bytes came, else what did.
std::string PrimeLink(testjack::RecordingSink& sink, const std::function<bool()>& send)
{
    const std::size_t before = sink.Count();
    const bool live = testjack::WaitUntil([&] {
        if (!send()) return false;
        sink.Client().WaitCycles(2);
        return sink.Count() > before;
    });
    if (!live) return "no clock byte arrived on a new link";
    sink.Client().WaitCycles(2);  // a clock byte sent goes out in the next cycle
    const std::vector<std::uint32_t> all = sink.Received();
    for (std::size_t i = before; i < all.size(); ++i)
        if (all[i] != kClock) return "message " + std::to_string(i) + " arrived where only clock bytes were sent";
    return "";
}

// A link beside the router's output with no router in it: a source client
// linked to a sink of its own for each round, as the output is opened, its
// messages written in one cycle, and unlinked a cycle later, as the output
// is closed. What the server loses on it while links come and go is the
// measure the router's losses are judged by.
class ControlLink {
public:
    ControlLink() = default;
    ControlLink(const ControlLink&) = delete;
    ControlLink& operator=(const ControlLink&) = delete;
    // The source's cycles stop before what they read goes.
    ~ControlLink() { source_.Close(); }

    bool Open()
    {
        return sink_.Open("control-sink") &&
               source_.Open("control-source", true, [this](void* buffer, jack_nframes_t) {
                   jack_midi_clear_buffer(buffer);
                   if (clock_.exchange(false)) testjack::WritePacked(buffer, kClock, 1);
                   const std::uint32_t count = count_.exchange(0, std::memory_order_acquire);
                   for (std::uint32_t n = 0; n < count; ++n) testjack::WritePacked(buffer, EncodePacked(first_ + n));
               });
    }

    // One round of `count` messages; waits for them before the unlink when
    // `deliveredBeforeClose`.
    linkjudge::Verdict Round(std::uint32_t count, bool deliveredBeforeClose)
    {
        const std::string port = sink_.Client().PortName();
        if (!source_.LinkWith(port)) return {"the control link was not made"};
        if (std::string primed = PrimeLink(sink_, [&] { clock_.store(true); return true; }); !primed.empty())
            return {primed};
        const std::size_t lateBefore = sink_.Client().LateCycles().size();
        const std::size_t before = sink_.Count();
        const std::vector<linkjudge::Sent> sent = linkjudge::SentInTurn(next_, count);
        first_ = next_;
        next_ += count;
        count_.store(count, std::memory_order_release);
        if (!testjack::WaitUntil([&] { return count_.load() == 0; })) return {"the control source never ran"};
        if (deliveredBeforeClose) sink_.WaitFor(before + count);
        source_.WaitCycles(1);
        if (!source_.UnlinkFrom(port)) return {"the control link was not undone"};
        sink_.WaitFor(before + count);
        sink_.Client().WaitCycles(4);
        const std::vector<std::uint32_t> all = sink_.Received();
        return JudgedRound(sink_.Client(), lateBefore,
                           std::vector<std::uint32_t>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
                           sent);
    }

private:
    testjack::RecordingSink sink_;
    testjack::PeerClient source_;
    std::atomic<bool> clock_{false};
    std::uint32_t first_ = 0;
    std::atomic<std::uint32_t> count_{0};
    std::uint32_t next_ = 0;
};

class Delivery : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(testjack::TestServer().Name().empty());
        ASSERT_TRUE(sink_.Open("sink"));
        output_ = e2e::WaitForOutput(sink_.Client().PortName());
        ASSERT_GE(output_, 0);
    }

    HMIDIOUT OpenOutput()
    {
        HMIDIOUT out = nullptr;
        EXPECT_EQ(midiOutOpen(&out, static_cast<UINT>(output_), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
        return out;
    }

    // Opens the output once its link is seen to carry messages, so that
    // what these tests judge is the delivery at the output's edges. On
    // PipeWire a new link carries data only once the server has set it up,
    // which no JACK call shows: with the server's main thread starved (real-
    // time work beside it) that comes after the driver's wait. The first
    // message after a Connect is judged by the reconnect and load tests,
    // against a control link. Here clock bytes go out until one arrives,
    // and the judged messages follow the last of them.
    HMIDIOUT OpenLiveOutput()
    {
        const HMIDIOUT out = OpenOutput();
        if (out == nullptr) return nullptr;
        EXPECT_EQ(PrimeLink(sink_, [&] { return midiOutShortMsg(out, kClock) == MMSYSERR_NOERROR; }), "");
        return out;
    }

    // What arrived from `from` on, once `count` messages arrived and some
    // more cycles passed: what a port could repeat shows by then.
    std::vector<std::uint32_t> ArrivedSince(std::size_t from, std::size_t count)
    {
        sink_.WaitFor(from + count);
        sink_.Client().WaitCycles(4);
        const std::vector<std::uint32_t> all = sink_.Received();
        return std::vector<std::uint32_t>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    }

    testjack::RecordingSink sink_;
    int output_ = -1;
    std::uint32_t next_ = 0;  // the number of the next message sent
};

struct CloseCase {
    const char* what;
    bool deliveredBeforeClose;
};

// The last messages go out once before the port goes, and a port on its
// way out never shows the peer its last cycle's events again. A message
// may be missing only in a round whose sink the server ran late, and the
// router's rounds may lose no more than a control link's that is linked
// and unlinked the same way beside it.
TEST_F(Delivery, ClosingAnOutputDeliversWhatItAcceptedOnceAndRepeatsNothing)
{
    // jackd loses nothing for a sink it runs late: there nothing is
    // excused and no control is needed.
    const bool onPipeWire = testjack::TestServerKind() == testjack::ServerKind::PipeWire;
    std::unique_ptr<ControlLink> control;
    if (onPipeWire) {
        control = std::make_unique<ControlLink>();
        ASSERT_TRUE(control->Open());
    }
    const CloseCase cases[] = {
        {"sent, delivered, then closed", true},
        {"sent, then closed at once", false},
    };
    linkjudge::Excused router;
    linkjudge::Excused controlled;
    const auto tally = [](linkjudge::Excused& excused, const linkjudge::Verdict& verdict) {
        excused.messages += verdict.excused;
        excused.spans += verdict.excused != 0 ? 1 : 0;
    };
    for (const CloseCase& c : cases) {
        for (int round = 0; round < 20; ++round) {
            linkjudge::Verdict beside;
            if (control) {
                beside = control->Round(3, c.deliveredBeforeClose);
                EXPECT_EQ(beside.fault, "") << "control: " << c.what << ", round " << round;
                tally(controlled, beside);
            }

            const HMIDIOUT out = OpenLiveOutput();
            ASSERT_NE(out, nullptr);
            const std::size_t lateBefore = sink_.Client().LateCycles().size();
            const std::size_t before = sink_.Count();
            const std::vector<linkjudge::Sent> sent = linkjudge::SentInTurn(next_, 3);
            next_ += 3;
            for (const linkjudge::Sent& message : sent)
                EXPECT_EQ(midiOutShortMsg(out, EncodePacked(message.number)), MMSYSERR_NOERROR);
            if (c.deliveredBeforeClose) sink_.WaitFor(before + sent.size());
            EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
            const linkjudge::Verdict verdict =
                JudgedRound(sink_.Client(), lateBefore, ArrivedSince(before, sent.size()), sent, onPipeWire);
            EXPECT_EQ(verdict.fault, "") << c.what << ", round " << round;
            tally(router, verdict);
            if (verdict.excused != 0 || beside.excused != 0)
                std::printf("%s, round %d: excused %zu missing messages, the control %zu\n", c.what, round,
                            verdict.excused, beside.excused);
        }
    }
    // Margin: two whole rounds. With the server's main thread starved by a
    // real-time process beside it, a control lost up to one round in 40 and
    // the router up to two; a close that loses what it accepted loses 20.
    EXPECT_EQ(linkjudge::ExcusedBeyondControl(router, controlled, {6, 2}), "");
    std::printf("rounds with messages excused: router %zu (%zu messages), control %zu (%zu messages)\n", router.spans,
                router.messages, controlled.spans, controlled.messages);
}

// Input forwarded from inside the process callback finds the port buffer
// already holding what other threads queued: what no longer fits goes out
// at the start of the next cycle, in order, none lost.
TEST_F(Delivery, AFullPortBufferLosesNoAcceptedMessage)
{
    static std::atomic<HMIDIOUT> s_out{nullptr};
    static std::atomic<int> s_refused{0};
    s_out = OpenLiveOutput();
    ASSERT_NE(s_out.load(), nullptr);

    // One cycle of the source, when asked: first queues kQueued messages on
    // our output from its own thread, then fills its own port, which we
    // forward. PipeWire drops a cycle of more messages than a port carries
    // on any link: there the source sends that many, still more than our
    // port takes on top of what is queued.
    constexpr std::uint32_t kQueued = 1000;
    const std::size_t most = jackclient::ShortMessagesPerCycle(sink_.Client().Jack());
    std::atomic<bool> burst{false};
    std::atomic<std::uint32_t> first{0};
    std::atomic<std::uint32_t> written{0};
    std::atomic<int> queueFailures{0};
    testjack::PeerClient source;
    ASSERT_TRUE(source.Open("burst", true, [&](void* buffer, jack_nframes_t) {
        jack_midi_clear_buffer(buffer);
        if (!burst.exchange(false)) return;
        const std::uint32_t base = first.load();
        for (std::uint32_t n = 0; n < kQueued; ++n)
            if (midiOutShortMsg(s_out.load(), EncodePacked(base + n)) != MMSYSERR_NOERROR) queueFailures.fetch_add(1);
        std::uint32_t count = 0;
        while (std::size_t{count} < most && testjack::WritePacked(buffer, EncodePacked(base + kQueued + count))) ++count;
        written.store(count);
    }));
    const int input = e2e::WaitForInput(source.PortName());
    ASSERT_GE(input, 0);

    HMIDIIN in = nullptr;
    const auto forward = [](HMIDIIN, UINT kind, DWORD_PTR, DWORD_PTR message, DWORD_PTR) {
        if (kind == MIM_DATA && midiOutShortMsg(s_out.load(), static_cast<DWORD>(message)) != MMSYSERR_NOERROR)
            s_refused.fetch_add(1);
    };
    ASSERT_EQ(midiInOpen(&in, static_cast<UINT>(input), reinterpret_cast<DWORD_PTR>(+forward), 0, CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);

    const std::string wrong = testjack::JudgedOnce(sink_.Client(), [&]() -> std::string {
        const std::size_t before = sink_.Count();
        const std::uint64_t undeliveredBefore = winmm::UndeliveredMessages();
        s_refused = 0;
        queueFailures = 0;
        written = 0;
        first = next_;
        burst = true;
        if (!testjack::WaitUntil([&] { return written.load() != 0; })) return "no burst";
        const std::uint32_t total = kQueued + written.load();
        next_ += total;
        const std::string arrived = Judged(ArrivedSince(before, total), linkjudge::SentInTurn(first.load(), total));
        if (!arrived.empty()) return arrived;
        if (queueFailures.load() != 0 || s_refused.load() != 0) return "sends refused";
        if (winmm::UndeliveredMessages() != undeliveredBefore) return "counted as undelivered";
        return "";
    });
    EXPECT_EQ(wrong, "");

    EXPECT_EQ(midiInReset(in), MMSYSERR_NOERROR);
    EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutClose(s_out.exchange(nullptr)), MMSYSERR_NOERROR);
}

// Sends faster than cycles drain them: the ring refuses with
// MIDIERR_NOTREADY once full, counts each refusal, and delivers everything
// it accepted in order, a port buffer's worth per cycle.
TEST_F(Delivery, AFullRingRefusesWithACodeAndDeliversWhatItAccepted)
{
    const HMIDIOUT out = OpenLiveOutput();
    ASSERT_NE(out, nullptr);
    const std::string wrong = testjack::JudgedOnce(sink_.Client(), [&]() -> std::string {
        const std::size_t before = sink_.Count();
        const std::uint64_t undeliveredBefore = winmm::UndeliveredMessages();
        std::vector<linkjudge::Sent> accepted;
        std::uint64_t refused = 0;
        for (std::uint32_t i = 0; i < 3 * winmm::MessageRing::kCapacity; ++i, ++next_) {
            const MMRESULT result = midiOutShortMsg(out, EncodePacked(next_));
            if (result == MMSYSERR_NOERROR) {
                accepted.push_back({next_, 0});
            } else if (result == MIDIERR_NOTREADY) {
                ++refused;
            } else {
                return std::string("send: ") + winmm::ResultName(result);
            }
        }
        const std::string arrived = Judged(ArrivedSince(before, accepted.size()), accepted);
        if (!arrived.empty()) return arrived;
        const std::uint64_t counted = winmm::UndeliveredMessages() - undeliveredBefore;
        if (counted != refused)
            return std::to_string(refused) + " refused, " + std::to_string(counted) + " counted as undelivered";
        return "";
    });
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
}

// The application's input callback holds the MIDI thread while an output
// with messages in its ring closes. The ring has one consumer: the closing
// thread never empties it while that thread may still drain it. Once the
// thread runs again each message left is either delivered or counted as
// undelivered, and the output opens again carrying only what is sent after
// the open. (jackd: the close gives up waiting for the cycle after 2 s and
// the next cycle drops and counts what is left. PipeWire's libjack holds the
// close itself until the callback returns, and the close then delivers it.)
TEST_F(Delivery, AnOutputClosedWhileTheMidiThreadIsHeldLeavesItsRingToThatThread)
{
    static std::atomic<bool> s_hold{false};
    static std::atomic<bool> s_held{false};
    static std::atomic<bool> s_released{false};
    std::atomic<bool> poke{false};
    testjack::PeerClient source;
    ASSERT_TRUE(source.Open("holder", true, [&](void* buffer, jack_nframes_t) {
        jack_midi_clear_buffer(buffer);
        if (poke.load()) testjack::WritePacked(buffer, 0xF8, 1);
    }));
    const int input = e2e::WaitForInput(source.PortName());
    ASSERT_GE(input, 0);
    const auto hold = [](HMIDIIN, UINT kind, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
        if (kind != MIM_DATA || !s_hold.load()) return;
        s_held = true;
        // Bounded: on jackd the test lets go once the close returned; on
        // PipeWire the close returns only after this.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        while (s_hold.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s_released = true;
    };
    HMIDIIN in = nullptr;
    ASSERT_EQ(midiInOpen(&in, static_cast<UINT>(input), reinterpret_cast<DWORD_PTR>(+hold), 0, CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
    HMIDIOUT out = OpenLiveOutput();
    ASSERT_NE(out, nullptr);

    s_hold = true;
    poke = true;  // a clock byte each cycle until one reaches the callback
    ASSERT_TRUE(testjack::WaitUntil([] { return s_held.load(); })) << "the callback never ran";
    poke = false;
    constexpr std::uint32_t kLeft = 5;
    for (std::uint32_t n = 0; n < kLeft; ++n) EXPECT_EQ(midiOutShortMsg(out, EncodePacked(next_++)), MMSYSERR_NOERROR);
    const std::uint64_t before = winmm::UndeliveredMessages();
    const std::size_t sinkBefore = sink_.Count();
    EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
    const std::uint64_t counted = winmm::UndeliveredMessages() - before;
    if (!s_released.load()) {
        EXPECT_EQ(counted, 0u) << "the closing thread emptied a ring the MIDI thread may drain";
    }
    s_hold = false;
    const auto accounted = [&] {
        return sink_.Count() - sinkBefore + (winmm::UndeliveredMessages() - before);
    };
    EXPECT_TRUE(testjack::WaitUntil([&] { return accounted() >= kLeft; }))
        << accounted() << " of " << kLeft << " left messages delivered or counted";
    sink_.Client().WaitCycles(4);
    EXPECT_EQ(accounted(), kLeft);

    out = OpenLiveOutput();
    ASSERT_NE(out, nullptr);
    const std::size_t arrived = sink_.Count();
    const std::uint32_t fresh = next_++;
    EXPECT_EQ(midiOutShortMsg(out, EncodePacked(fresh)), MMSYSERR_NOERROR);
    EXPECT_EQ(Judged(ArrivedSince(arrived, 1), {{fresh, 0}}), "");
    EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
    EXPECT_EQ(midiInReset(in), MMSYSERR_NOERROR);
    EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);
}

// The port capacity the driver takes from the server, checked against the
// server on a direct link: a cycle of that many short messages arrives
// whole; on PipeWire a cycle of one more is dropped whole, on jackd the port
// buffer refuses a write before any such limit.
TEST(PortCapacity, ACycleOfThatManyArrivesWholeAndOneMoreDoesNot)
{
    testjack::RecordingSink sink;
    ASSERT_TRUE(sink.Open("capacity-sink"));
    std::atomic<std::uint32_t> asked{0};
    std::atomic<std::uint32_t> written{0};
    std::atomic<bool> refused{false};
    std::atomic<bool> probing{true};
    testjack::PeerClient source;
    ASSERT_TRUE(source.Open("capacity-source", true, [&](void* buffer, jack_nframes_t) {
        jack_midi_clear_buffer(buffer);
        if (probing.load()) {
            testjack::WritePacked(buffer, 0xF8, 1);
            return;
        }
        const std::uint32_t count = asked.exchange(0);
        if (count == 0) return;
        std::uint32_t n = 0;
        while (n < count && testjack::WritePacked(buffer, EncodePacked(n))) ++n;
        refused = n < count;
        written = n;
    }));
    ASSERT_TRUE(source.LinkWith(sink.Client().PortName()));
    const std::size_t capacity = jackclient::ShortMessagesPerCycle(source.Jack());
    const bool onPipeWire = testjack::TestServerKind() == testjack::ServerKind::PipeWire;
    ASSERT_EQ(capacity == SIZE_MAX, !onPipeWire) << "capacity " << capacity;
    // A link carries data some cycles after it is made: a clock byte each
    // cycle until one arrives.
    ASSERT_TRUE(sink.WaitFor(1)) << "the link never carried a message";
    probing = false;
    ASSERT_TRUE(sink.Client().WaitCycles(4));

    const auto burst = [&](std::uint32_t count) {
        const std::size_t before = sink.Count();
        written = 0;
        asked = count;
        EXPECT_TRUE(testjack::WaitUntil([&] { return written.load() != 0; })) << "no burst of " << count;
        sink.Client().WaitCycles(4);
        return sink.Count() - before;
    };
    if (onPipeWire) {
        const auto most = static_cast<std::uint32_t>(capacity);
        EXPECT_EQ(burst(most), most) << "a cycle of " << most << " messages";
        EXPECT_FALSE(refused.load());
        EXPECT_EQ(burst(most + 1), 0u) << "a cycle of " << most + 1 << " messages";
    } else {
        const std::size_t arrived = burst(UINT32_MAX);
        EXPECT_TRUE(refused.load()) << "the port buffer took every write";
        EXPECT_EQ(arrived, written.load()) << "a full port buffer";
    }
}

}  // namespace
