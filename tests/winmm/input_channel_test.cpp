// An open input's long buffers and callbacks, as the MIDI thread and the
// window thread drive them: a table of streams and what the application sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "input_channel.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Where Record writes. Each test that uses Record points this at its own local log before it opens
// the channel.
std::vector<std::string>* g_log = nullptr;

// Puts a space before each byte, so the result can follow a word directly: F0 01 after "long"
// gives "long F0 01", and a buffer handed back empty gives plain "long".
std::string Hex(const char* bytes, DWORD count)
{
    std::string text;
    char hex[4];
    for (DWORD i = 0; i < count; ++i) {
        // Without the cast, a signed char F0 would widen to FFFFFFF0, and the four-byte buffer
        // would cut that to " FF".
        std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned char>(bytes[i]));
        text += hex;
    }
    return text;
}

// Turns each callback into one line of text, so that a whole run can be compared with a list of
// strings. For short messages param1 is the packed message; for long ones it points to the
// buffer's header.
void CALLBACK Record(HMIDIIN, UINT kind, DWORD_PTR, DWORD_PTR param1, DWORD_PTR)
{
    char text[64];
    switch (kind) {
    case MIM_DATA:
    case MIM_ERROR:
    case MIM_MOREDATA:
        // The status is in the lowest byte, so the bytes 90 3C 64 read backwards here, as 643C90.
        std::snprintf(text, sizeof text, "%s %06X",
                      kind == MIM_DATA ? "data" : kind == MIM_ERROR ? "error" : "moredata", static_cast<unsigned>(param1));
        g_log->push_back(text);
        return;
    case MIM_LONGDATA:
    case MIM_LONGERROR: {
        const auto* header = reinterpret_cast<const MIDIHDR*>(param1);
        std::string entry = kind == MIM_LONGDATA ? "long" : "longerror";
        entry += Hex(header->lpData, header->dwBytesRecorded);
        // A buffer handed back must be marked done and no longer queued. Anything else adds a
        // suffix that no table row expects, so the comparison fails.
        if ((header->dwFlags & (MHDR_DONE | MHDR_INQUEUE)) != MHDR_DONE) entry += " (flags wrong)";
        g_log->push_back(entry);
        return;
    }
    case MIM_OPEN: g_log->push_back("open"); return;
    case MIM_CLOSE: g_log->push_back("close"); return;
    default: g_log->push_back("kind " + std::to_string(kind)); return;
    }
}

// What is asked of the channel once the whole stream has been received.
enum class Then { Nothing, Stop, Reset };

struct Case {
    const char* what;
    std::vector<DWORD> buffers;  // lengths, queued in this order
    bool started;
    Bytes stream;
    Then then;
    std::vector<std::string> expected;
    // How many headers still carry MHDR_INQUEUE at the end, after any stop or reset.
    std::size_t stillQueued;
};

// The length must be at least 2 to hold both F0 and F7. SysEx(12) is F0, ten times 11, F7: over
// two buffers of 8, the first takes F0 and seven 11s, the second three 11s and F7.
Bytes SysEx(std::size_t length)
{
    Bytes bytes(length, 0x11);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

// With one buffer of 21, SysEx(30) fills it with F0 and twenty 11s, and the other nine bytes go
// without an error. The last rows set stop against reset: a stop returns only the buffer already
// begun, while a reset also returns untouched ones, logged as a bare "long".
const Case kCases[] = {
    {"short messages", {}, true, {0x90, 0x3C, 0x64, 0xF8}, Then::Nothing, {"data 643C90", "data 0000F8"}, 0},
    {"not started: nothing", {21}, false, {0x90, 0x3C, 0x64, 0xF0, 0xF7}, Then::Nothing, {}, 1},
    {"SysEx into the buffer", {21}, true, {0xF0, 0x01, 0x02, 0xF7}, Then::Nothing, {"long F0 01 02 F7"}, 0},
    {"SysEx that fills the buffer exactly", {4}, true, {0xF0, 0x01, 0x02, 0xF7}, Then::Nothing, {"long F0 01 02 F7"}, 0},
    {"SysEx longer than the one buffer: the rest is dropped", {21}, true, SysEx(30), Then::Nothing,
     {"long F0 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11"}, 0},
    {"SysEx over two buffers", {8, 8}, true, SysEx(12), Then::Nothing,
     {"long F0 11 11 11 11 11 11 11", "long 11 11 11 F7"}, 0},
    {"no buffer: SysEx dropped, short messages go on", {}, true, {0xF0, 0x01, 0xF7, 0x90, 0x3C, 0x64}, Then::Nothing,
     {"data 643C90"}, 0},
    {"SysEx cut short", {21}, true, {0xF0, 0x01, 0x90, 0x3C, 0x64}, Then::Nothing, {"longerror F0 01", "data 643C90"}, 0},
    {"malformed bytes", {}, true, {0x3C, 0xF4}, Then::Nothing, {"error 00003C", "error 0000F4"}, 0},
    {"joined in the middle of a SysEx dump: one error", {21}, true, {0x11, 0x22, 0x33, 0x44, 0xF7, 0x90, 0x3C, 0x64},
     Then::Nothing, {"error 000011", "data 643C90"}, 1},
    {"reset hands back every buffer", {21, 21}, true, {}, Then::Reset, {"long", "long"}, 0},
    {"reset inside a SysEx hands back what came", {21}, true, {0xF0, 0x01, 0x02}, Then::Reset, {"long F0 01 02"}, 0},
    {"stop hands back a partly filled buffer only", {21, 21}, true, {0xF0, 0x01}, Then::Stop, {"long F0 01"}, 1},
};

TEST(InputChannel, HandsEachStreamToTheApplicationAsTheTableSays)
{
    for (const Case& c : kCases) {
        std::vector<std::string> log;
        g_log = &log;
        auto channel = std::make_unique<winmm::InputChannel>();
        channel->Open(reinterpret_cast<HMIDIIN>(0x11), Record, 0);
        std::vector<std::vector<char>> storage;
        // Sized once and never grown, because the channel is given the addresses of these headers
        // and changes their flags later.
        std::vector<MIDIHDR> headers(c.buffers.size());
        for (std::size_t i = 0; i < c.buffers.size(); ++i) {
            // The outer vector may move its elements as it grows, but each inner vector keeps its
            // heap block, so the lpData pointers set earlier stay valid.
            storage.emplace_back(c.buffers[i]);
            headers[i].lpData = storage.back().data();
            headers[i].dwBufferLength = c.buffers[i];
            headers[i].dwFlags = MHDR_PREPARED;
            ASSERT_EQ(channel->AddBuffer(&headers[i]), MMSYSERR_NOERROR);
            EXPECT_EQ(headers[i].dwFlags, MHDR_PREPARED | MHDR_INQUEUE);
        }
        if (c.started) channel->Start();
        channel->Receive(c.stream.data(), c.stream.size(), winmm::NowMicros());
        winmm::InputChannel::Owed owed;
        if (c.then == Then::Stop) {
            EXPECT_TRUE(channel->Stop(owed));
        } else if (c.then == Then::Reset) {
            EXPECT_TRUE(channel->Reset(owed));
        }
        // Buffers that a stop or reset gives back reach the callback through owed, so the log is
        // compared only after this. With Then::Nothing there is nothing in it to deliver.
        owed.Deliver();
        EXPECT_EQ(log, c.expected) << c.what;
        std::size_t queued = 0;
        // Counts from the headers, as the application would see it, and then checks that the
        // channel's own answer agrees.
        for (const MIDIHDR& header : headers) queued += (header.dwFlags & MHDR_INQUEUE) ? 1 : 0;
        EXPECT_EQ(queued, c.stillQueued) << c.what;
        EXPECT_EQ(channel->HasQueuedBuffers(), c.stillQueued > 0) << c.what;
    }
}

// Events of whole messages (JACK, the ALSA sequencer) that are malformed:
// each gives the application one error and nothing made from it, and the
// next good message goes through unchanged. A buffer is queued, so that a
// SysEx cut short is handed back.
struct MalformedEvent {
    const char* what;
    // Whole events fed first, to leave a running status or an open SysEx behind for the malformed
    // one to meet.
    std::vector<Bytes> before;
    Bytes event;
    std::vector<std::string> expected;  // from the first event on
};

// An error carries the status and the data that came with it: 90 3C gives 003C90. After A0 10 20,
// six zero bytes would make three more messages under running status; a single error shows that
// the status does not carry over into the next event. After a stray status inside a SysEx, the
// rest of that event is not reported either.
const MalformedEvent kMalformedEvents[] = {
    {"data only, after a message that set a running status", {{0xA0, 0x10, 0x20}}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     {"data 2010A0", "error 000000"}},
    {"data after a complete message in another event", {{0xB0, 0x07, 0x7F}}, {0x00, 0x00},
     {"data 7F07B0", "error 000000"}},
    {"a status with too few data bytes", {}, {0x90, 0x3C}, {"error 003C90"}},
    {"a two-byte message with no data byte", {}, {0xC0}, {"error 0000C0"}},
    {"a status byte inside a SysEx chunk", {}, {0xF0, 0x01, 0x90, 0x3C, 0x64, 0xF7},
     {"longerror F0 01", "error 000090"}},
    {"a status byte inside a continuing SysEx chunk", {{0xF0, 0x01}}, {0x02, 0x90, 0x3C, 0x64},
     {"longerror F0 01 02", "error 000090"}},
    {"an empty event", {}, {}, {"error 000000"}},
    {"an undefined status with data", {}, {0xF5, 0x01}, {"error 0000F5"}},
};

TEST(InputChannel, GivesOneErrorForAMalformedEventAndNothingMadeFromIt)
{
    const Bytes good = {0x80, 0x3C, 0x40};
    for (const MalformedEvent& c : kMalformedEvents) {
        std::vector<std::string> log;
        g_log = &log;
        winmm::InputChannel channel;
        channel.Open(reinterpret_cast<HMIDIIN>(0x11), Record, 0);
        char storage[21];
        MIDIHDR header{};
        header.lpData = storage;
        header.dwBufferLength = sizeof storage;
        header.dwFlags = MHDR_PREPARED;
        ASSERT_EQ(channel.AddBuffer(&header), MMSYSERR_NOERROR);
        channel.Start();
        for (const Bytes& event : c.before) channel.ReceiveEvent(event.data(), event.size(), winmm::NowMicros());
        channel.ReceiveEvent(c.event.data(), c.event.size(), winmm::NowMicros());
        // Compared before the good message is sent, so the expected lists need not contain it.
        EXPECT_EQ(log, c.expected) << c.what;
        channel.ReceiveEvent(good.data(), good.size(), winmm::NowMicros());
        // The bytes 80 3C 40 pack to 403C80, which no row expects by itself. The count catches a
        // message delivered twice, and the check of the last entry catches anything reported after
        // it.
        EXPECT_EQ(std::count(log.begin(), log.end(), "data 403C80"), 1) << c.what;
        EXPECT_EQ(log.back(), "data 403C80") << c.what;
        winmm::InputChannel::Owed owed;
        // Takes back a buffer that is still queued before its header and storage go out of scope.
        // The log has been checked by then, so nothing is delivered.
        EXPECT_TRUE(channel.Reset(owed));
    }
}

// The stop falls between the second and third bytes of a note-on. Had 90 3C been kept, the 64
// after the restart would complete it as "data 643C90"; instead it is an error of its own, and the
// lost half is not reported.
TEST(InputChannel, StartsAfreshAfterAStop)
{
    std::vector<std::string> log;
    g_log = &log;
    winmm::InputChannel channel;
    channel.Open(reinterpret_cast<HMIDIIN>(0x11), Record, 0);
    channel.Start();
    const Bytes head = {0x90, 0x3C};
    channel.Receive(head.data(), head.size(), winmm::NowMicros());
    winmm::InputChannel::Owed owed;
    EXPECT_TRUE(channel.Stop(owed));
    channel.Start();
    const std::uint8_t tail = 0x64;
    channel.Receive(&tail, 1, winmm::NowMicros());
    EXPECT_EQ(log, std::vector<std::string>{"error 000064"});
}

// Input the system dropped: one report with no message, the kind the open
// asked for; a SysEx it cut through ends there, and what follows of it is
// no message.
TEST(InputChannel, LostInputIsReportedOnceAndEndsAMessageInProgress)
{
    const struct {
        const char* what;
        // Passed to Open, where it selects how a loss is reported: MIM_MOREDATA if true, MIM_ERROR
        // if false.
        bool statusMessages;
        bool started;
        Bytes before, after;
        std::vector<std::string> expected;
    } cases[] = {
        {"status messages asked for", true, true, {}, {0x90, 0x3C, 0x64}, {"moredata 000000", "data 643C90"}},
        {"no status messages", false, true, {}, {0x90, 0x3C, 0x64}, {"error 000000", "data 643C90"}},
        {"input stopped", true, false, {}, {}, {}},
        {"a running status goes", true, true, {0x90, 0x3C, 0x64}, {0x3D, 0x64},
         {"data 643C90", "moredata 000000", "error 00003D"}},
        {"a SysEx cut through", true, true, {0xF0, 0x01, 0x02}, {0x03, 0xF7},
         {"longerror F0 01 02", "moredata 000000", "error 000003"}},
    };
    // In the running status row, 3D 64 would be a second note-on if 90 were still remembered; it
    // gives one error for 3D and none for 64. In the SysEx row the partial buffer comes back
    // before the loss is reported, and 03 F7 again makes just one error.
    for (const auto& c : cases) {
        std::vector<std::string> log;
        g_log = &log;
        winmm::InputChannel channel;
        channel.Open(reinterpret_cast<HMIDIIN>(0x11), Record, 0, c.statusMessages);
        char data[16];
        MIDIHDR header{};
        header.lpData = data;
        header.dwBufferLength = sizeof data;
        ASSERT_EQ(channel.AddBuffer(&header), MMSYSERR_NOERROR);
        if (c.started) channel.Start();
        channel.Receive(c.before.data(), c.before.size(), winmm::NowMicros());
        // Falls between the two streams, so before sets up what the loss interrupts and after
        // shows what the channel still remembers.
        channel.ReportLost(winmm::NowMicros());
        channel.Receive(c.after.data(), c.after.size(), winmm::NowMicros());
        EXPECT_EQ(log, c.expected) << c.what;
    }
}

TEST(InputChannel, RefusesABufferBeyondTheQueue)
{
    winmm::InputChannel channel;
    channel.Open(reinterpret_cast<HMIDIIN>(0x11), nullptr, 0);
    std::vector<MIDIHDR> headers(winmm::InputChannel::kMaxQueuedBuffers + 1);
    // One small array can serve every header, since the channel is never started and receives
    // nothing to write.
    char data[4];
    for (MIDIHDR& header : headers) {
        header.lpData = data;
        header.dwBufferLength = sizeof data;
    }
    for (std::size_t i = 0; i < winmm::InputChannel::kMaxQueuedBuffers; ++i)
        EXPECT_EQ(channel.AddBuffer(&headers[i]), MMSYSERR_NOERROR);
    // The queue has a fixed limit: with kMaxQueuedBuffers already in it, one more is refused with
    // an error code and not queued.
    EXPECT_EQ(channel.AddBuffer(&headers.back()), MMSYSERR_NOMEM);
}

TEST(InputChannel, TimeStampsCountMillisecondsFromTheStart)
{
    std::vector<DWORD_PTR> stamps;
    // The callback must be a plain function pointer, so its lambda cannot capture; a static
    // pointer lets it reach the local vector.
    static std::vector<DWORD_PTR>* s_stamps;
    s_stamps = &stamps;
    winmm::InputChannel channel;
    channel.Open(reinterpret_cast<HMIDIIN>(0x11),
                 [](HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR stamp) { s_stamps->push_back(stamp); }, 0);
    channel.Start();
    const std::uint8_t clock = 0xF8;
    // Dates the byte 250,000 microseconds ahead, which is 250 ms, so the test needs no sleep.
    channel.Receive(&clock, 1, winmm::NowMicros() + 250'000);
    ASSERT_EQ(stamps.size(), 1u);
    EXPECT_GE(stamps[0], 250u);
    // The time between Start and the NowMicros call adds to the 250, so the upper bound leaves 100
    // ms for a slow machine.
    EXPECT_LT(stamps[0], 350u);
}

}  // namespace
