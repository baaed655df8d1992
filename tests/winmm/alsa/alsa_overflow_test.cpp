// The ALSA driver when the sequencer cannot keep up: input it dropped while
// our reader lagged, a receiver whose queue is full, a reader whose poll
// fails. Nothing is lost without a report or a count.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>

#include <windows.h>
#include <mmsystem.h>

#include <string>
#include <vector>

#include "delivery.h"
#include "device_numbers.h"
#include "result_names.h"
#include "held_input.h"
#include "seq_client.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;
using testalsa::HeldInput;
using testalsa::Numbered;
using testalsa::NumberOf;
using testalsa::SeqClient;

TEST(AlsaOverflow, InputTheSequencerDroppedIsReportedOnceAndCounted)
{
    const struct {
        const char* what;
        DWORD flags;
        UINT report;
    } cases[] = {
        {"status messages asked for", MIDI_IO_STATUS, MIM_MOREDATA},
        {"no status messages", 0, MIM_ERROR},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "flood-" + std::to_string(++row);
        SeqClient source(name);
        ASSERT_TRUE(source.Ok());
        const int port = source.AddPort("out", testalsa::kReadable);
        HeldInput input;
        input.HoldFirst();
        ASSERT_EQ(winmm::ResultName(input.Open(testdevices::WaitForInput(name + ":out"), c.flags)),
                  winmm::ResultName(MMSYSERR_NOERROR));

        // The reader stalls in the first message; the source sends until the
        // sequencer refuses, which it does once our queue is full.
        ASSERT_TRUE(source.Send(port, Numbered(0)));
        ASSERT_TRUE(input.WaitUntilHeld());
        unsigned sent = 1;
        while (sent < 16'000 && source.Send(port, Numbered(sent))) ++sent;
        ASSERT_LT(sent, 16'000u) << "the sequencer never refused: nothing overflowed";
        const std::uint64_t overflowsBefore = winmm::InputOverflows();
        input.Release();

        ASSERT_TRUE(testwait::WaitUntil([&] { return input.CountOf(c.report) > 0; })) << "the loss was not reported";
        // Sent after the report: the sequencer has cleared the overflow.
        ASSERT_TRUE(source.Send(port, Numbered(sent)));
        ASSERT_TRUE(testwait::WaitUntil([&] {
            const auto entries = input.Entries();
            return entries.back().kind == MIM_DATA && NumberOf(entries.back().message) == sent;
        })) << "input after the overflow did not arrive";

        // What arrived is every message up to the loss, in order, then one
        // report with no message, then what was sent after it.
        const auto entries = input.Entries();
        std::size_t next = 0;
        while (next < entries.size() && entries[next].kind == MIM_DATA && NumberOf(entries[next].message) == next) ++next;
        ASSERT_LT(next, entries.size());
        EXPECT_GT(next, 0u);
        EXPECT_LT(next, sent) << "nothing was lost, yet a loss was reported";
        EXPECT_EQ(entries[next].kind, c.report) << "after message " << next;
        EXPECT_EQ(entries[next].message, 0u);
        EXPECT_EQ(entries.size(), next + 2) << "more than one report, or messages out of order";
        EXPECT_EQ(winmm::InputOverflows() - overflowsBefore, 1u);
    }
}

TEST(AlsaOverflow, SendsToAFullReceiverAreRefusedAndCountedAndTheReceiverIsTold)
{
    SeqClient sink("full-sink");
    ASSERT_TRUE(sink.Ok());
    const int port = sink.AddPort("in", testalsa::kWritable);
    ASSERT_GE(port, 0);
    HMIDIOUT output = nullptr;
    ASSERT_EQ(midiOutOpen(&output, static_cast<UINT>(testdevices::WaitForOutput("full-sink:in")), 0, 0, CALLBACK_NULL),
              MMSYSERR_NOERROR);

    // The sink reads nothing: its queue fills, then every send is refused.
    const std::uint64_t undeliveredBefore = winmm::UndeliveredMessages();
    int accepted = 0;
    MMRESULT result = MMSYSERR_NOERROR;
    while (accepted < 16'000 && (result = midiOutShortMsg(output, 0x00400090 | (accepted % 128) << 8)) == MMSYSERR_NOERROR)
        ++accepted;
    ASSERT_LT(accepted, 16'000) << "the sequencer never refused";
    EXPECT_GT(accepted, 0);
    EXPECT_EQ(winmm::ResultName(result), winmm::ResultName(MIDIERR_NOTREADY));
    constexpr int kMore = 10;
    for (int i = 0; i < kMore; ++i)
        EXPECT_EQ(winmm::ResultName(midiOutShortMsg(output, 0x00400090)), winmm::ResultName(MIDIERR_NOTREADY));
    EXPECT_EQ(winmm::UndeliveredMessages() - undeliveredBefore, 1u + kMore);

    // The sequencer tells the receiver that it lost input, and drops what
    // it held; once it has read, sends go through again.
    snd_seq_event_t* event = nullptr;
    EXPECT_EQ(snd_seq_event_input(sink.Handle(), &event), -ENOSPC);
    EXPECT_EQ(winmm::ResultName(midiOutShortMsg(output, 0x00403C90)), winmm::ResultName(MMSYSERR_NOERROR));
    const std::vector<snd_seq_event_t> after = sink.Receive(1, 5s);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].data.note.note, 0x3C);
    midiOutClose(output);
}

// The reader's poll fails while the open-file limit is below its two
// descriptors; input goes on arriving all the same, and after.
TEST(AlsaReader, APollThatFailsDoesNotEndInput)
{
    SeqClient source("poll-source");
    ASSERT_TRUE(source.Ok());
    const int port = source.AddPort("out", testalsa::kReadable);
    HeldInput input;
    ASSERT_EQ(input.Open(testdevices::WaitForInput("poll-source:out"), 0), MMSYSERR_NOERROR);
    auto arrived = [&](unsigned number) {
        return testwait::WaitUntil([&] {
            const auto entries = input.Entries();
            return !entries.empty() && NumberOf(entries.back().message) == number;
        });
    };

    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit lowered = limit;
    lowered.rlim_cur = 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    pollfd two[2] = {{-1, 0, 0}, {-1, 0, 0}};
    const int probe = poll(two, 2, 0);
    const int probeError = errno;
    // The first message wakes the reader from the poll it was in; it polls
    // again, and fails, before each of the next.
    bool allArrived = true;
    for (unsigned number = 1; number <= 5 && allArrived; ++number)
        allArrived = source.Send(port, Numbered(number)) && arrived(number);
    setrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_EQ(probe, -1);
    EXPECT_EQ(probeError, EINVAL) << "poll did not fail: the test proves nothing";
    EXPECT_TRUE(allArrived) << "input stopped while poll failed";

    ASSERT_TRUE(source.Send(port, Numbered(6)));
    EXPECT_TRUE(arrived(6)) << "input did not come back once poll worked again";
    for (const auto& entry : input.Entries()) EXPECT_EQ(entry.kind, static_cast<UINT>(MIM_DATA));
}

}  // namespace
