// What the JACK driver delivers at the edges of an output's life: at its
// close, with its port buffer full, with its ring full. Peers inside the
// test process record exactly what arrives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "delivery.h"
#include "jack_server.h"
#include "message_ring.h"
#include "port_capacity.h"
#include "peer_client.h"
#include "result_names.h"
#include "router_harness.h"

namespace {

using testjack::Numbered;

std::vector<std::uint32_t> NumberedRange(std::uint32_t first, std::uint32_t count)
{
    std::vector<std::uint32_t> messages;
    for (std::uint32_t n = first; n < first + count; ++n) messages.push_back(Numbered(n));
    return messages;
}

// "" when equal, else where they part.
std::string Compare(const std::vector<std::uint32_t>& got, const std::vector<std::uint32_t>& want)
{
    if (got == want) return "";
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    std::string text = "got " + std::to_string(got.size()) + " of " + std::to_string(want.size()) + " messages";
    if (i < got.size()) text += "; at " + std::to_string(i) + " number " + std::to_string(testjack::NumberOf(got[i]));
    if (i < want.size()) text += " where " + std::to_string(testjack::NumberOf(want[i])) + " was due";
    return text;
}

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
// way out never shows the peer its last cycle's events again.
TEST_F(Delivery, ClosingAnOutputDeliversWhatItAcceptedOnceAndRepeatsNothing)
{
    const CloseCase cases[] = {
        {"sent, delivered, then closed", true},
        {"sent, then closed at once", false},
    };
    for (const CloseCase& c : cases) {
        for (int round = 0; round < 20; ++round) {
            const std::string wrong = testjack::JudgedOnce(sink_.Client(), [&]() -> std::string {
                const std::size_t before = sink_.Count();
                const HMIDIOUT out = OpenOutput();
                if (out == nullptr) return "no open";
                const std::vector<std::uint32_t> sent = NumberedRange(next_, 3);
                next_ += 3;
                for (const std::uint32_t message : sent)
                    if (const MMRESULT result = midiOutShortMsg(out, message))
                        return std::string("send: ") + winmm::ResultName(result);
                if (c.deliveredBeforeClose) sink_.WaitFor(before + sent.size());
                if (const MMRESULT result = midiOutClose(out)) return std::string("close: ") + winmm::ResultName(result);
                return Compare(ArrivedSince(before, sent.size()), sent);
            });
            EXPECT_EQ(wrong, "") << c.what << ", round " << round;
        }
    }
}

// Input forwarded from inside the process callback finds the port buffer
// already holding what other threads queued: what no longer fits goes out
// at the start of the next cycle, in order, none lost.
TEST_F(Delivery, AFullPortBufferLosesNoAcceptedMessage)
{
    static std::atomic<HMIDIOUT> s_out{nullptr};
    static std::atomic<int> s_refused{0};
    s_out = OpenOutput();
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
            if (midiOutShortMsg(s_out.load(), Numbered(base + n)) != MMSYSERR_NOERROR) queueFailures.fetch_add(1);
        std::uint32_t count = 0;
        while (std::size_t{count} < most && testjack::WritePacked(buffer, Numbered(base + kQueued + count))) ++count;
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
        const std::string arrived = Compare(ArrivedSince(before, total), NumberedRange(first.load(), total));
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
    const HMIDIOUT out = OpenOutput();
    ASSERT_NE(out, nullptr);
    const std::string wrong = testjack::JudgedOnce(sink_.Client(), [&]() -> std::string {
        const std::size_t before = sink_.Count();
        const std::uint64_t undeliveredBefore = winmm::UndeliveredMessages();
        std::vector<std::uint32_t> accepted;
        std::uint64_t refused = 0;
        for (std::uint32_t i = 0; i < 3 * winmm::MessageRing::kCapacity; ++i, ++next_) {
            const MMRESULT result = midiOutShortMsg(out, Numbered(next_));
            if (result == MMSYSERR_NOERROR) {
                accepted.push_back(Numbered(next_));
            } else if (result == MIDIERR_NOTREADY) {
                ++refused;
            } else {
                return std::string("send: ") + winmm::ResultName(result);
            }
        }
        const std::string arrived = Compare(ArrivedSince(before, accepted.size()), accepted);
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
    HMIDIOUT out = OpenOutput();
    ASSERT_NE(out, nullptr);

    s_hold = true;
    poke = true;  // a clock byte each cycle until one reaches the callback
    ASSERT_TRUE(testjack::WaitUntil([] { return s_held.load(); })) << "the callback never ran";
    poke = false;
    constexpr std::uint32_t kLeft = 5;
    for (std::uint32_t n = 0; n < kLeft; ++n) EXPECT_EQ(midiOutShortMsg(out, Numbered(next_++)), MMSYSERR_NOERROR);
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

    const std::size_t arrived = sink_.Count();
    out = OpenOutput();
    ASSERT_NE(out, nullptr);
    const std::uint32_t fresh = Numbered(next_++);
    EXPECT_EQ(midiOutShortMsg(out, fresh), MMSYSERR_NOERROR);
    EXPECT_EQ(Compare(ArrivedSince(arrived, 1), {fresh}), "");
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
        while (n < count && testjack::WritePacked(buffer, Numbered(n))) ++n;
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
