// Sends made in the input callback, on the reader thread, go out together
// once the reader has handed on what it read: nothing held past its batch,
// a batch larger than the output buffer whole and in order, and another
// thread's sends never overtaking the reader's.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_numbers.h"
#include "held_input.h"
#include "link_judge.h"
#include "numbered_events.h"
#include "seq_client.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;
using testalsa::HeldInput;
using testalsa::Numbered;
using testalsa::SeqClient;

// Room for every event a test sends, so that the sink need not read while
// they arrive.
constexpr int kSinkPool = 2000;

// A source, a sink that holds what it gets, and our input forwarding from
// the one to the other through our output.
struct Route {
    explicit Route(const std::string& tag) : source("source-" + tag), sink("sink-" + tag)
    {
        if (!source.Ok() || !sink.Ok()) return;
        sourcePort = source.AddPort("out", testalsa::kReadable);
        sinkPort = sink.AddPort("in", testalsa::kWritable);
        snd_seq_set_client_pool_input(sink.Handle(), kSinkPool);
        const int outputNumber = testdevices::WaitForOutput("sink-" + tag + ":in");
        if (outputNumber < 0 ||
            midiOutOpen(&output, static_cast<UINT>(outputNumber), 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR)
            return;
        input.ForwardTo(output);
        inputNumber = testdevices::WaitForInput("source-" + tag + ":out");
    }
    ~Route()
    {
        if (output != nullptr) midiOutClose(output);
    }
    bool Open() { return sourcePort >= 0 && sinkPort >= 0 && output != nullptr && input.Open(inputNumber, 0) == MMSYSERR_NOERROR; }
    // Sends the numbers in one write, as a player sends a chord.
    bool SendAtOnce(unsigned first, unsigned count)
    {
        for (unsigned number = first; number < first + count; ++number) {
            snd_seq_event_t event = Numbered(number);
            snd_seq_ev_set_source(&event, sourcePort);
            snd_seq_ev_set_subs(&event);
            snd_seq_ev_set_direct(&event);
            if (snd_seq_event_output(source.Handle(), &event) < 0) return false;
        }
        return snd_seq_drain_output(source.Handle()) == 0;
    }
    // The first `count` messages the sink got (the sequencer's own notices
    // to it left out), waiting up to 10 s for them.
    std::vector<snd_seq_event_t> Messages(std::size_t count)
    {
        std::vector<snd_seq_event_t> messages;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (messages.size() < count && std::chrono::steady_clock::now() < deadline) {
            for (const snd_seq_event_t& event : sink.Receive(count - messages.size(), 100ms))
                if (event.type < SND_SEQ_EVENT_CLIENT_START) messages.push_back(event);
        }
        return messages;
    }
    // What the link judge makes of the first `count` messages against the
    // numbers first to first + count - 1.
    std::string Judged(unsigned first, std::size_t count)
    {
        std::vector<linkjudge::Arrived> arrived;
        for (const snd_seq_event_t& event : Messages(count)) arrived.push_back({testalsa::NumberOf(event), std::nullopt});
        return linkjudge::Judge(linkjudge::SentInTurn(first, static_cast<std::uint32_t>(count)), arrived, {}).fault;
    }

    SeqClient source;
    SeqClient sink;
    int sourcePort = -1;
    int sinkPort = -1;
    int inputNumber = -1;
    HMIDIOUT output = nullptr;
    HeldInput input;
};

// Each batch goes out when the reader has handed it on, with nothing after
// it to push it out: one message alone, then a chord, then one again.
TEST(AlsaBatch, EachBatchGoesOutWhenTheReaderHasHandedItOn)
{
    Route route("boundaries");
    ASSERT_TRUE(route.Open());
    const struct {
        unsigned first, count;
    } batches[] = {{0, 1}, {1, 40}, {41, 1}};
    for (const auto& batch : batches) {
        SCOPED_TRACE("from " + std::to_string(batch.first));
        ASSERT_TRUE(route.SendAtOnce(batch.first, batch.count));
        EXPECT_EQ(route.Judged(batch.first, batch.count), "");
    }
    EXPECT_EQ(route.input.FailedSends(), 0u);
}

// The reader is held while the source sends more than the output buffer
// holds; released, it forwards them all in one wake-up.
TEST(AlsaBatch, ABatchLargerThanTheOutputBufferArrivesWholeAndInOrder)
{
    constexpr unsigned kCount = 1500;  // 42 kB of events; the buffer holds 16 kB
    Route route("full");
    route.input.HoldFirst();
    ASSERT_TRUE(route.Open());
    ASSERT_TRUE(route.SendAtOnce(0, 1));
    ASSERT_TRUE(route.input.WaitUntilHeld());
    ASSERT_TRUE(route.SendAtOnce(1, kCount - 1));
    route.input.Release();
    EXPECT_EQ(route.Judged(0, kCount), "");
    EXPECT_EQ(route.input.FailedSends(), 0u);
}

// Another thread sends a marker as soon as the callback has forwarded
// message k, while the reader still holds that message in its batch (the
// callback lingers over the next few): the marker must arrive after message k.
TEST(AlsaBatch, AnotherThreadsSendNeverOvertakesTheReaders)
{
    constexpr unsigned kCount = 1000;
    constexpr unsigned kEvery = 50;
    Route route("order");
    std::mutex mutex;
    std::condition_variable forwarded;
    int marked = -1;  // the last message a marker is due for
    route.input.ForwardTo(route.output, [&](std::int64_t number) {
        if (number % kEvery == 0) {
            std::lock_guard lock(mutex);
            marked = static_cast<int>(number);
            forwarded.notify_all();
        }
        if (number % kEvery < 5) std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(route.Open());
    std::atomic<bool> ended{false};
    std::vector<unsigned> markedAfter;  // the message each marker follows
    std::thread marker([&] {
        for (unsigned k = 0; k < kCount; k += kEvery) {
            {
                std::unique_lock lock(mutex);
                if (!forwarded.wait_for(lock, 10s, [&] { return marked >= static_cast<int>(k) || ended.load(); }) ||
                    ended.load())
                    return;
            }
            // Program k / kEvery: no numbered message, so the order shows.
            const DWORD message = 0xC0u | (k / kEvery) << 8;
            if (midiOutShortMsg(route.output, message) == MMSYSERR_NOERROR) markedAfter.push_back(k);
        }
    });
    bool sent = true;
    for (unsigned first = 0; first < kCount && sent; first += 100) sent = route.SendAtOnce(first, 100);
    EXPECT_TRUE(sent);

    const std::vector<snd_seq_event_t> events = route.Messages(kCount + kCount / kEvery);
    {
        std::lock_guard lock(mutex);
        ended.store(true);
        forwarded.notify_all();
    }
    marker.join();
    ASSERT_EQ(markedAfter.size(), kCount / kEvery) << "the marking thread did not send every marker";
    std::vector<linkjudge::Arrived> arrived;
    std::size_t markers = 0;
    for (const snd_seq_event_t& event : events) {
        if (event.type != SND_SEQ_EVENT_PGMCHANGE) {
            arrived.push_back({testalsa::NumberOf(event), std::nullopt});
            continue;
        }
        const auto k = static_cast<std::size_t>(event.data.control.value) * kEvery;
        EXPECT_EQ(static_cast<std::size_t>(event.data.control.value), markers) << "markers out of order";
        EXPECT_GT(arrived.size(), k) << "the marker sent after message " << k << " came before it";
        ++markers;
    }
    EXPECT_EQ(linkjudge::Judge(linkjudge::SentInTurn(0, kCount), arrived, {}).fault, "");
    EXPECT_EQ(markers, kCount / kEvery);
}

}  // namespace
