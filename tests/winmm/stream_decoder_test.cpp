// The byte stream decoder: a table of streams and what each must give, then
// properties that must hold for any stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "short_message.h"
#include "stream_decoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Records what the decoder found as text: "data 3C4490", "error 0090",
// "sysex F0 01 F7 end", "sysex F0 01 cut".
class Recorder : public winmm::DecoderSink {
public:
    // In order of arrival, one string for each short message or error. The bytes of a SysEx gather
    // in one string for as long as it stays last; a real time message in between splits it, so F0
    // 01 F8 02 F7 gives three strings.
    std::vector<std::string> events;

    void OnShort(std::uint32_t packed) override { events.push_back(Packed("data", packed)); }
    void OnError(std::uint32_t packed) override { events.push_back(Packed("error", packed)); }
    void OnSysExByte(std::uint8_t byte) override
    {
        // A new string starts unless the last one is a SysEx still open. The test for an empty
        // list must come first, as back() needs an element.
        if (events.empty() || events.back().rfind("sysex", 0) != 0 || Ended(events.back()))
            events.push_back("sysex");
        // Room for the space, two hex digits and the terminating zero.
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", byte);
        events.back() += hex;
    }
    // Makes the same check as OnSysExByte: when a real time message came just before the end, the
    // end gets a "sysex" string of its own and is not appended to the "data" string.
    void OnSysExEnd(bool complete) override
    {
        if (events.empty() || events.back().rfind("sysex", 0) != 0 || Ended(events.back()))
            events.push_back("sysex");
        events.back() += complete ? " end" : " cut";
    }

private:
    static bool Ended(const std::string& event)
    {
        return event.size() >= 4 && (event.ends_with(" end") || event.ends_with(" cut"));
    }
    // Prints the packed value as a number, so the bytes read backwards: 90 3C 64 becomes "643C90".
    // Six digits are the least it prints; a stray fourth byte would widen the text and fail the
    // comparison.
    static std::string Packed(const char* kind, std::uint32_t packed)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%s %06X", kind, packed);
        return text;
    }
};

// Feeds the whole stream in one call to a new decoder, so no running status or open SysEx carries
// over from one row to the next.
std::vector<std::string> Decode(const Bytes& bytes)
{
    winmm::StreamDecoder decoder;
    Recorder recorder;
    decoder.Feed(bytes.data(), bytes.size(), recorder);
    return recorder.events;
}

struct Case {
    const char* what;
    Bytes stream;
    std::vector<std::string> expected;
};

// The expected texts show the last byte first. In the truncated row, 80 arrives while 90 3C still
// lacks its second data byte: the pair comes out as error 003C90, then 80 3C 00 decodes as usual.
// In the stray rows only the first byte of a run is reported: 11 22 F7 gives 000011 alone, while
// the F6 in 11 F6 22 33 ends the run, so 22 is an error again.
const Case kCases[] = {
    {"note on", {0x90, 0x3C, 0x64}, {"data 643C90"}},
    {"controller", {0xB3, 0x07, 0x7F}, {"data 7F07B3"}},
    {"pitch bend", {0xE0, 0x00, 0x40}, {"data 4000E0"}},
    {"program change", {0xC5, 0x0A}, {"data 000AC5"}},
    {"channel pressure", {0xD0, 0x40}, {"data 0040D0"}},
    {"song position", {0xF2, 0x10, 0x20}, {"data 2010F2"}},
    {"song select and MTC", {0xF3, 0x05, 0xF1, 0x22}, {"data 0005F3", "data 0022F1"}},
    {"tune request", {0xF6}, {"data 0000F6"}},
    {"real time", {0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF},
     {"data 0000F8", "data 0000FA", "data 0000FB", "data 0000FC", "data 0000FE", "data 0000FF"}},
    {"running status", {0x90, 0x3C, 0x64, 0x3E, 0x64, 0x40, 0x00},
     {"data 643C90", "data 643E90", "data 004090"}},
    {"running status of a two-byte message", {0xC1, 0x01, 0x02}, {"data 0001C1", "data 0002C1"}},
    {"real time inside a message", {0xB1, 0x0A, 0xF8, 0x40}, {"data 0000F8", "data 400AB1"}},
    {"real time between status and data", {0x90, 0xFE, 0x3C, 0x64}, {"data 0000FE", "data 643C90"}},
    {"real time inside SysEx", {0xF0, 0x01, 0xF8, 0x02, 0xF7}, {"sysex F0 01", "data 0000F8", "sysex 02 F7 end"}},
    {"stray data byte", {0x3C}, {"error 00003C"}},
    {"a run of stray data bytes: one error", {0x11, 0x22, 0x33}, {"error 000011"}},
    {"joined in the middle of a SysEx dump: one error, its EOX included", {0x11, 0x22, 0xF7, 0x90, 0x3C, 0x64},
     {"error 000011", "data 643C90"}},
    {"real time inside a stray run leaves it one run", {0x11, 0xF8, 0x22}, {"error 000011", "data 0000F8"}},
    {"a status ends the run: the next run is an error again", {0x11, 0xF6, 0x22, 0x33}, {"error 000011", "data 0000F6", "error 000022"}},
    {"a stray EOX and its data: one error", {0xF7, 0x11, 0x22}, {"error 0000F7"}},
    {"truncated by a new status", {0x90, 0x3C, 0x80, 0x3C, 0x00}, {"error 003C90", "data 003C80"}},
    {"undefined status", {0xF4, 0xF5, 0xF9, 0xFD}, {"error 0000F4", "error 0000F5", "error 0000F9", "error 0000FD"}},
    {"undefined status cancels running status; its data is part of its error", {0x90, 0x3C, 0x64, 0xF5, 0x3C},
     {"data 643C90", "error 0000F5"}},
    {"system common cancels running status", {0x90, 0x3C, 0x64, 0xF3, 0x01, 0x3C}, {"data 643C90", "data 0001F3", "error 00003C"}},
    {"EOX outside SysEx", {0xF7}, {"error 0000F7"}},
    {"SysEx", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, {"sysex F0 7E 7F 06 01 F7 end"}},
    {"SysEx cut by a status", {0xF0, 0x01, 0x90, 0x3C, 0x64}, {"sysex F0 01 cut", "data 643C90"}},
    {"SysEx clears running status", {0x90, 0x3C, 0x64, 0xF0, 0xF7, 0x3C}, {"data 643C90", "sysex F0 F7 end", "error 00003C"}},
};

TEST(StreamDecoder, DecodesEachStreamOfTheTable)
{
    for (const Case& c : kCases) EXPECT_EQ(Decode(c.stream), c.expected) << c.what;
}

// The decoder must keep a partial message, running status, a stray run and an open SysEx from one
// Feed to the next, and must not report a message as cut merely because a call ended.
TEST(StreamDecoder, GivesTheSameWhereverTheStreamIsCut)
{
    for (const Case& c : kCases) {
        // Both parts hold at least one byte: a three-byte note on is cut after 1 and after 2, and
        // a one-byte stream has no cut to try.
        for (std::size_t cut = 1; cut < c.stream.size(); ++cut) {
            winmm::StreamDecoder decoder;
            Recorder recorder;
            decoder.Feed(c.stream.data(), cut, recorder);
            decoder.Feed(c.stream.data() + cut, c.stream.size() - cut, recorder);
            EXPECT_EQ(recorder.events, c.expected) << c.what << ", cut after " << cut;
        }
    }
}

// Without the Reset, 64 would complete the note on as 643C90. The single error shows that the
// status was forgotten too, and that the half message was dropped without a report of its own.
TEST(StreamDecoder, ResetForgetsAMessageInProgress)
{
    winmm::StreamDecoder decoder;
    Recorder recorder;
    const Bytes before = {0x90, 0x3C};
    const Bytes after = {0x64};
    decoder.Feed(before.data(), before.size(), recorder);
    decoder.Reset();
    decoder.Feed(after.data(), after.size(), recorder);
    EXPECT_EQ(recorder.events, std::vector<std::string>{"error 000064"});
}

// Events that each hold whole messages, as JACK and the ALSA sequencer give
// them: each is decoded on its own, only SysEx chunks continue one another.
struct EventCase {
    const char* what;
    // Each inner vector goes to the decoder in one FeedEvent call, so where the braces close is
    // part of the case.
    std::vector<Bytes> events;
    std::vector<std::string> expected;
};

// The same bytes can mean something else here than in the stream table. 90 3C 64 3E 64 is two
// notes in a stream, but as an event its 3E is an error, since each message needs its own status.
// After an error the rest of the event is swallowed: 90 3C 80 3C 40 gives 003C90 and no note off.
// An open SysEx is the one thing that outlives its event.
const EventCase kEventCases[] = {
    {"one message per event", {{0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x40}}, {"data 643C90", "data 403C80"}},
    {"whole messages in one event", {{0xB0, 0x07, 0x01, 0xB0, 0x27, 0x02}}, {"data 0107B0", "data 0227B0"}},
    {"SysEx in chunks", {{0xF0, 0x01}, {0x02, 0x03}, {0xF7}}, {"sysex F0 01 02 03 F7 end"}},
    {"real time inside a SysEx chunk", {{0xF0, 0x01, 0xF8, 0x02, 0xF7}},
     {"sysex F0 01", "data 0000F8", "sysex 02 F7 end"}},
    {"a SysEx left open is cut by the next event's message", {{0xF0, 0x01}, {0x90, 0x3C, 0x64}},
     {"sysex F0 01 cut", "data 643C90"}},
    {"no running status from the last event", {{0xA0, 0x10, 0x20}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
     {"data 2010A0", "error 000000"}},
    {"no running status within an event", {{0x90, 0x3C, 0x64, 0x3E, 0x64}}, {"data 643C90", "error 00003E"}},
    {"a message cut short by the end of its event", {{0x90, 0x3C}, {0x64}}, {"error 003C90", "error 000064"}},
    {"a message cut short by a status: the rest is part of its error", {{0x90, 0x3C, 0x80, 0x3C, 0x40}},
     {"error 003C90"}},
    {"a status inside a SysEx chunk: the rest is part of its error", {{0xF0, 0x01, 0x90, 0x3C, 0x64, 0xF7}},
     {"sysex F0 01 cut", "error 000090"}},
    {"a status inside a continuing chunk", {{0xF0, 0x01}, {0x02, 0x90, 0x3C, 0x64}}, {"sysex F0 01 02 cut", "error 000090"}},
    {"an undefined status starting a new event cuts the SysEx left open", {{0xF0, 0x01}, {0xF4, 0x02}},
     {"sysex F0 01 cut", "error 0000F4"}},
    {"undefined status and its data", {{0xF4, 0x3C}}, {"error 0000F4"}},
    {"undefined real time", {{0xF9}, {0xF8}}, {"error 0000F9", "data 0000F8"}},
    {"EOX outside SysEx", {{0xF7, 0x01}}, {"error 0000F7"}},
    {"an empty event", {{}}, {"error 000000"}},
    {"the event after a broken one starts afresh", {{0x3C}, {0x90, 0x3C, 0x64}}, {"error 00003C", "data 643C90"}},
};

TEST(StreamDecoder, DecodesEachEventOnItsOwn)
{
    for (const EventCase& c : kEventCases) {
        // One decoder serves all events of a row, or a SysEx in chunks could not continue; the
        // next row gets a new one.
        winmm::StreamDecoder decoder;
        Recorder recorder;
        for (const Bytes& event : c.events) decoder.FeedEvent(event.data(), event.size(), recorder);
        EXPECT_EQ(recorder.events, c.expected) << c.what;
    }
}

// Any stream: every message forwarded is one whole message (known status,
// the right number of data bytes, nothing above them), no data byte comes
// out twice, and a run of stray data bytes gives one error: each run
// follows a status byte or the start, so there are no more such errors than
// status bytes, plus one.
class Checker : public winmm::DecoderSink {
public:
    // Data bytes seen in messages, errors and SysEx together. The tests hold it against the number
    // fed in: a larger count means that some byte came out twice.
    std::size_t dataBytesOut = 0;
    std::size_t malformed = 0;
    std::size_t shorts = 0;
    std::size_t strayRuns = 0;  // errors that start with a data byte
    std::size_t errors = 0;
    std::uint32_t lastShort = 0;

    // A count of 0 from Unpack is taken as malformed, and so is anything left above the message's
    // own bytes: 000AC5 has two bytes and 000AC5 >> 16 is 0, but 010AC5 would leave 1.
    void OnShort(std::uint32_t packed) override
    {
        ++shorts;
        lastShort = packed;
        std::uint8_t bytes[3];
        const std::size_t count = winmm::Unpack(packed, bytes);
        // Guards the unsigned subtraction, which would wrap to a huge number for a count of 0.
        if (count == 0 || (packed >> (8 * count)) != 0) ++malformed;
        // A running status expansion adds a status byte, never a data byte.
        dataBytesOut += count > 0 ? count - 1 : 0;
    }
    void OnError(std::uint32_t packed) override
    {
        ++errors;
        if ((packed & 0x80) == 0) ++strayRuns;
        for (int i = 0; i < 4; ++i) {
            const auto byte = static_cast<std::uint8_t>(packed >> (8 * i));
            // A 0 above the first byte may be mere padding, so it is not counted: 003C90 counts
            // one data byte, the 3C. This works because RandomBytes makes no data byte 0.
            if (i > 0 && byte != 0 && byte < 0x80) ++dataBytesOut;
            if (i == 0 && byte < 0x80) ++dataBytesOut;
        }
    }
    void OnSysExByte(std::uint8_t byte) override
    {
        // F0 and F7 come through here as well, and are left out as status bytes.
        if (byte < 0x80) ++dataBytesOut;
    }
    void OnSysExEnd(bool) override {}
};

// Biased towards status bytes and real time, where the faults live. Data
// bytes are never 0 here, so that a packed error shows each one.
Bytes RandomBytes(std::mt19937& random, std::size_t count)
{
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes bytes(count);
    for (std::uint8_t& b : bytes) {
        const int k = kind(random);
        // Five kinds in ten give a data byte from 1 to 7F, three any byte from 80 to FF, two a
        // byte from F0 to FF. The remainder by 7F is 0 to 7E, so adding 1 gives 1 to 7F.
        b = static_cast<std::uint8_t>(k < 5 ? 1 + byte(random) % 0x7F : k < 8 ? 0x80 | byte(random) : 0xF0 | (byte(random) & 0x0F));
    }
    return bytes;
}

// Counts the bytes in a half-open range: `from` is included, `below` is not.
std::size_t CountBytes(const Bytes& bytes, std::uint8_t from, std::uint8_t below)
{
    return static_cast<std::size_t>(std::count_if(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return b >= from && b < below; }));
}

TEST(StreamDecoder, RandomStreamsGiveOnlyWholeMessages)
{
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        // The seed fixes the stream and its chunks, so the seed in a failure message is enough to
        // run that case again.
        std::mt19937 random(seed);
        const Bytes stream = RandomBytes(random, 2000);
        const std::size_t dataBytesIn = CountBytes(stream, 0x00, 0x80);
        // Stops below F8 because real time bytes do not end a run of stray data, and so cannot
        // make room for another error.
        const std::size_t statusBytesIn = CountBytes(stream, 0x80, 0xF8);
        winmm::StreamDecoder decoder;
        Checker checker;
        std::size_t at = 0;
        // Chunks of 1 to 17 bytes cut the stream at arbitrary places, often inside a message or a
        // SysEx.
        std::uniform_int_distribution<std::size_t> chunk(1, 17);
        while (at < stream.size()) {
            const std::size_t n = std::min(chunk(random), stream.size() - at);
            decoder.Feed(stream.data() + at, n, checker);
            at += n;
        }
        // A last status byte ends whatever message is still open.
        const std::uint8_t tuneRequest = 0xF6;
        // A tune request has no data bytes, so it is complete at once and leaves nothing open
        // behind it.
        decoder.Feed(&tuneRequest, 1, checker);
        EXPECT_EQ(checker.malformed, 0u) << "seed " << seed;
        EXPECT_GT(checker.shorts, 0u) << "seed " << seed;
        // At most, not equal: of the stray run 11 22 33 three bytes go in and one comes out.
        EXPECT_LE(checker.dataBytesOut, dataBytesIn) << "seed " << seed;
        EXPECT_LE(checker.strayRuns, statusBytesIn + 1) << "seed " << seed;
    }
}

// One-message events, each of which must come through whole and alone
// whatever junk came before it.
const Bytes kGoodEvents[] = {{0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x00}, {0xB0, 0x07, 0x7F}, {0xC5, 0x10},
                             {0xE0, 0x00, 0x40}, {0xF2, 0x10, 0x20}, {0xF6},             {0xF8}};

// Packs the first byte lowest, to compare with what the decoder forwards: F2 10 20 becomes 2010F2.
// The bytes are widened before the shift; an event may have four at most.
std::uint32_t PackedOf(const Bytes& event)
{
    std::uint32_t packed = 0;
    for (std::size_t i = 0; i < event.size(); ++i) packed |= std::uint32_t{event[i]} << (8 * i);
    return packed;
}

// Any events: only whole messages, and at most one error from each event
// (a SysEx cut short is the buffer's error, not counted here). Between
// them, good events: each arrives unchanged, so a decoder that goes quiet
// or stays broken after junk cannot pass on errors alone.
TEST(StreamDecoder, RandomEventsGiveOnlyWholeMessagesAndOneErrorEach)
{
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<std::size_t> length(0, 8);
        std::uniform_int_distribution<std::size_t> pick(0, std::size(kGoodEvents) - 1);
        // One decoder takes all 300 events of a seed, so that whatever junk leaves behind can
        // reach the good events after it.
        winmm::StreamDecoder decoder;
        Checker checker;
        std::size_t dataBytesIn = 0;
        std::size_t goodAfterError = 0;
        for (std::size_t events = 0; events < 300; ++events) {
            const std::size_t errorsBefore = checker.errors;
            // Every third event is a good one, 100 of the 300, and each follows two junk events.
            if (events % 3 == 2) {
                const Bytes& good = kGoodEvents[pick(random)];
                const std::size_t shortsBefore = checker.shorts;
                dataBytesIn += CountBytes(good, 0x00, 0x80);
                decoder.FeedEvent(good.data(), good.size(), checker);
                // Exactly one message, equal to the event, and no error. A SysEx that junk left
                // open may still be cut here, as that is reported through OnSysExEnd and adds to
                // neither count.
                ASSERT_EQ(checker.shorts, shortsBefore + 1) << "seed " << seed << ", event " << events;
                ASSERT_EQ(checker.lastShort, PackedOf(good)) << "seed " << seed << ", event " << events;
                ASSERT_EQ(checker.errors, errorsBefore) << "seed " << seed << ", event " << events;
                // Adds 1 when any error came earlier in this seed's run, not necessarily in the
                // event just before.
                goodAfterError += errorsBefore > 0;
                continue;
            }
            // The length may be 0: an empty event is junk as well, and may give its one error.
            const Bytes event = RandomBytes(random, length(random));
            dataBytesIn += CountBytes(event, 0x00, 0x80);
            decoder.FeedEvent(event.data(), event.size(), checker);
            ASSERT_LE(checker.errors, errorsBefore + 1) << "seed " << seed << ", event " << events;
        }
        EXPECT_EQ(checker.malformed, 0u) << "seed " << seed;
        // Shows that the checks above were put to the test: had errors been rare or come late, the
        // good events would prove little about recovery.
        EXPECT_GT(goodAfterError, 10u) << "seed " << seed << ": too few good events came after an error";
        EXPECT_LE(checker.dataBytesOut, dataBytesIn) << "seed " << seed;
    }
}

}  // namespace
