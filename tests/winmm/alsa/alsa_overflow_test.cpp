// The ALSA driver when the sequencer cannot keep up: input it dropped while
// our reader lagged, a receiver whose queue is full, a reader under an
// open-file limit that fails a poll, or whose descriptor is in error.
// Nothing is lost without a report or a count, and the reader never spins.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "delivery.h"
#include "device_numbers.h"
#include "held_input.h"
#include "link_judge.h"
#include "numbered_events.h"
#include "realtime.h"
#include "result_names.h"
#include "seq_client.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;
using testalsa::HeldInput;
using testalsa::Numbered;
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
            return entries.back().kind == MIM_DATA && numbered::DecodePacked(entries.back().message) == sent;
        })) << "input after the overflow did not arrive";

        // What arrived is every message up to the loss, in order, then one
        // report with no message, then what was sent after it.
        const auto entries = input.Entries();
        const auto report = std::find_if(entries.begin(), entries.end(),
                                          [](const HeldInput::Entry& entry) { return entry.kind != MIM_DATA; });
        ASSERT_NE(report, entries.end());
        const auto before = static_cast<unsigned>(report - entries.begin());
        EXPECT_GT(before, 0u);
        EXPECT_LT(before, sent) << "nothing was lost, yet a loss was reported";
        EXPECT_EQ(linkjudge::Judge(linkjudge::SentInTurn(0, before), HeldInput::ArrivalsOf({entries.begin(), report}), {})
                      .fault,
                  "")
            << "before the report";
        EXPECT_EQ(report->kind, c.report) << "after message " << before;
        EXPECT_EQ(report->message, 0u);
        EXPECT_EQ(linkjudge::Judge({{sent, 0}}, HeldInput::ArrivalsOf({report + 1, entries.end()}), {}).fault, "")
            << "after the report: more than one report, or messages out of order";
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

// While the open-file limit is below two descriptors a poll of them fails
// (the reader waits in a read, which the limit leaves alone); input goes on
// arriving all the same, and after.
TEST(AlsaReader, AnOpenFileLimitThatFailsAPollDoesNotEndInput)
{
    SeqClient source("poll-source");
    ASSERT_TRUE(source.Ok());
    const int port = source.AddPort("out", testalsa::kReadable);
    HeldInput input;
    ASSERT_EQ(input.Open(testdevices::WaitForInput("poll-source:out"), 0), MMSYSERR_NOERROR);
    auto arrived = [&](unsigned number) {
        return testwait::WaitUntil([&] {
            const auto entries = input.Entries();
            return !entries.empty() && numbered::DecodePacked(entries.back().message) == number;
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
    // Each message wakes the reader from the read it waits in.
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

// The descriptors of the sequencer open in this process.
std::vector<int> SequencerDescriptors()
{
    std::vector<int> found;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return found;
    while (const dirent* entry = readdir(dir)) {
        char target[64] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target) == "/dev/snd/seq")
            found.push_back(std::atoi(entry->d_name));
    }
    closedir(dir);
    return found;
}

// Nanoseconds the reader thread has run; -1 when it is not found.
long long ReaderRunTime()
{
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    long long ran = -1;
    while (const dirent* entry = readdir(tasks)) {
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::string name;
        std::getline(std::ifstream(task + "/comm"), name);
        if (name == winmm::alsa::kReaderName) std::ifstream(task + "/schedstat") >> ran;
    }
    closedir(tasks);
    return ran;
}

// The sequencer's descriptor in error (a poll reports POLLERR, a read fails
// at once) every time: the reader takes a failed read as no input and
// pauses, never reads again at once, which at real-time priority would be a
// spin. Input flows again once the descriptor is sound.
TEST(AlsaReader, ADescriptorInErrorIsAFailedReadNotASpin)
{
    midiInGetNumDevs();
    const std::vector<int> ours = SequencerDescriptors();
    ASSERT_EQ(ours.size(), 1u) << "the driver's descriptor cannot be told from others";
    SeqClient source("error-source");
    ASSERT_TRUE(source.Ok());
    const int port = source.AddPort("out", testalsa::kReadable);
    HeldInput input;
    ASSERT_EQ(input.Open(testdevices::WaitForInput("error-source:out"), 0), MMSYSERR_NOERROR);
    auto arrived = [&](unsigned number) {
        return testwait::WaitUntil([&] {
            const auto entries = input.Entries();
            return !entries.empty() && numbered::DecodePacked(entries.back().message) == number;
        });
    };
    ASSERT_TRUE(source.Send(port, Numbered(1)) && arrived(1));

    // In its place for a while: the write end of a pipe with no reader. The
    // message wakes the reader from the read it was in; it reads again.
    const int saved = dup(ours[0]);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    ASSERT_GE(dup2(ends[1], ours[0]), 0);
    const bool sent = source.Send(port, Numbered(2));
    const long long before = ReaderRunTime();
    std::this_thread::sleep_for(300ms);  // the time measured
    const long long ran = ReaderRunTime() - before;
    pollfd probe{ours[0], POLLIN, 0};
    const int probed = poll(&probe, 1, 0);
    char byte = 0;
    const bool readFailed = read(ours[0], &byte, 1) < 0;
    dup2(saved, ours[0]);
    close(saved);
    close(ends[1]);

    EXPECT_TRUE(probed == 1 && (probe.revents & POLLERR) != 0) << "the descriptor was not in error: the test proves nothing";
    EXPECT_TRUE(readFailed) << "a read of the descriptor did not fail: the test proves nothing";
    ASSERT_TRUE(sent);
    ASSERT_GE(before, 0) << "no reader thread named " << winmm::alsa::kReaderName;
    EXPECT_LT(ran, 100'000'000) << "the reader ran " << ran / 1'000'000 << " ms of 300";
    EXPECT_TRUE(arrived(2)) << "input held back while the descriptor was in error did not come";
    ASSERT_TRUE(source.Send(port, Numbered(3)));
    EXPECT_TRUE(arrived(3)) << "input did not flow again";
}

}  // namespace
