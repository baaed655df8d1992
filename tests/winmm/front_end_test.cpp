// The winmm front end over a scripted driver: notes left sounding are
// released, the application's callbacks may call winmm again, the MIDI
// thread never waits for the window thread, and a driver outlives every
// call inside it. No MIDI system needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "fake_driver.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

using testwait::WaitUntil;

// Runs a sequence of calls on another thread. A sequence that deadlocks
// cannot be undone: the run ends here, with the reason.
void RunOrEndTheRun(const char* what, const std::function<void()>& calls)
{
    std::atomic<bool> done{false};
    std::thread caller([&] {
        calls();
        done = true;
    });
    if (!WaitUntil([&] { return done.load(); }, 20s)) {
        std::fprintf(stderr, "DEADLOCK: %s did not return within 20 s\n", what);
        std::fflush(stderr);
        std::_Exit(1);
    }
    caller.join();
}

Bytes Of(const fakedriver::Sent& sent)
{
    return sent.bytes;
}

std::vector<Bytes> SentBytes()
{
    std::vector<Bytes> bytes;
    for (const fakedriver::Sent& sent : fakedriver::System::Get().Sends()) bytes.push_back(Of(sent));
    return bytes;
}

class FrontEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        system.Reset();
        // A fresh snapshot of the scripted devices.
        ASSERT_EQ(midiOutGetNumDevs(), 2u);
        ASSERT_EQ(midiInGetNumDevs(), 2u);
    }

    fakedriver::System& system = fakedriver::System::Get();
};

struct NoteCase {
    const char* what;
    std::vector<DWORD> sent;
    bool reset;                  // midiOutReset before the close
    std::vector<Bytes> released; // what goes out at the reset and close
};

// Note-ons on channel 16 are refused by the scripted driver: they never
// sounded, so nothing releases them.
constexpr std::uint8_t kRefusedStatus = 0x9F;

TEST_F(FrontEnd, ClosingOrResettingAnOutputReleasesEveryNoteStillSounding)
{
    const NoteCase cases[] = {
        {"a held note", {0x00643C90}, false, {{0x80, 0x3C, 0x00}}},
        {"a note released by a note-off", {0x00643C90, 0x00403C80}, false, {}},
        {"a note released by a note-on with velocity 0", {0x00643C90, 0x00003C90}, false, {}},
        {"by channel, then key; one note-off for a key struck twice",
         {0x00643C91, 0x00647F90, 0x00010090, 0x00643C90, 0x00503C90},
         false,
         {{0x80, 0x00, 0x00}, {0x80, 0x3C, 0x00}, {0x80, 0x7F, 0x00}, {0x81, 0x3C, 0x00}}},
        {"other messages leave nothing to release", {0x00643CA0, 0x007F40B0, 0x000005C0, 0x000000F8}, false, {}},
        {"a note-on the driver refused", {0x00643C9F}, false, {}},
        {"a reset releases what sounds and sends nothing else; the close has nothing left",
         {0x00644092, 0x00643C91, 0x00003C91},
         true,
         {{0x82, 0x40, 0x00}}},
    };
    system.onSend = [](std::size_t, const std::uint8_t* bytes, std::size_t) {
        return bytes[0] == kRefusedStatus ? MMRESULT{MIDIERR_NOTREADY} : MMRESULT{MMSYSERR_NOERROR};
    };
    for (const NoteCase& c : cases) {
        HMIDIOUT out = nullptr;
        ASSERT_EQ(midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR) << c.what;
        for (const DWORD message : c.sent) midiOutShortMsg(out, message);
        system.ForgetSends();
        if (c.reset) {
            EXPECT_EQ(midiOutReset(out), MMSYSERR_NOERROR) << c.what;
        }
        EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR) << c.what;
        EXPECT_EQ(SentBytes(), c.released) << c.what;
    }
}

// What the application's callbacks do again, through their instance value.
struct Reentry {
    UINT on = 0;
    std::function<MMRESULT()> call;
    MMRESULT result = MMSYSERR_ERROR;
    int calls = 0;
};

void CALLBACK InputCallback(HMIDIIN, UINT kind, DWORD_PTR instance, DWORD_PTR, DWORD_PTR)
{
    auto& reentry = *reinterpret_cast<Reentry*>(instance);
    if (kind != reentry.on || !reentry.call) return;
    reentry.result = reentry.call();
    ++reentry.calls;
}

void CALLBACK OutputCallback(HMIDIOUT, UINT kind, DWORD_PTR instance, DWORD_PTR, DWORD_PTR)
{
    InputCallback(nullptr, kind, instance, 0, 0);
}

struct ReentryCase {
    const char* what;
    UINT on;
};

TEST_F(FrontEnd, ACallbackMayCallWinmmAgain)
{
    const ReentryCase cases[] = {
        {"MIM_OPEN counts the inputs", MIM_OPEN},
        {"MIM_LONGDATA from midiInReset queues its buffer again", MIM_LONGDATA},
        {"MIM_CLOSE counts the inputs", MIM_CLOSE},
        {"MOM_OPEN counts the outputs", MOM_OPEN},
        {"MOM_CLOSE counts the outputs", MOM_CLOSE},
    };
    for (const ReentryCase& c : cases) {
        Reentry reentry;
        reentry.on = c.on;
        const auto instance = reinterpret_cast<DWORD_PTR>(&reentry);
        RunOrEndTheRun(c.what, [&] {
            if (c.on == MOM_OPEN || c.on == MOM_CLOSE) {
                reentry.call = [] { return midiOutGetNumDevs() == 2 ? MMRESULT{MMSYSERR_NOERROR} : MMRESULT{MMSYSERR_ERROR}; };
                HMIDIOUT out = nullptr;
                EXPECT_EQ(midiOutOpen(&out, 0, reinterpret_cast<DWORD_PTR>(OutputCallback), instance, CALLBACK_FUNCTION),
                          MMSYSERR_NOERROR);
                EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
                return;
            }
            HMIDIIN in = nullptr;
            char data[8];
            MIDIHDR header{};
            header.lpData = data;
            header.dwBufferLength = sizeof data;
            if (c.on == MIM_LONGDATA) {
                reentry.call = [&] { return midiInAddBuffer(in, &header, sizeof header); };
            } else {
                reentry.call = [] { return midiInGetNumDevs() == 2 ? MMRESULT{MMSYSERR_NOERROR} : MMRESULT{MMSYSERR_ERROR}; };
            }
            EXPECT_EQ(midiInOpen(&in, 0, reinterpret_cast<DWORD_PTR>(InputCallback), instance, CALLBACK_FUNCTION),
                      MMSYSERR_NOERROR);
            EXPECT_EQ(midiInPrepareHeader(in, &header, sizeof header), MMSYSERR_NOERROR);
            EXPECT_EQ(midiInAddBuffer(in, &header, sizeof header), MMSYSERR_NOERROR);
            EXPECT_EQ(midiInStart(in), MMSYSERR_NOERROR);
            EXPECT_EQ(midiInReset(in), MMSYSERR_NOERROR);
            if (c.on == MIM_LONGDATA) {
                EXPECT_TRUE(header.dwFlags & MHDR_INQUEUE) << c.what << ": not queued again";
                reentry.call = nullptr;
                EXPECT_EQ(midiInReset(in), MMSYSERR_NOERROR);
            }
            EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);
        });
        EXPECT_EQ(reentry.calls, 1) << c.what;
        EXPECT_EQ(reentry.result, MMSYSERR_NOERROR) << c.what;
    }
}

// The MIDI thread hands a filled buffer back and the application queues it
// again at once, while the window thread is inside a callback of its own:
// the MIDI thread goes on without waiting for it.
TEST_F(FrontEnd, TheMidiThreadNeverWaitsForTheWindowThread)
{
    struct Shared {
        HMIDIIN in = nullptr;
        MIDIHDR header{};
        char data[4] = {};
        std::atomic<bool> windowInCallback{false};
        std::atomic<bool> requeued{false};
        std::atomic<MMRESULT> requeueResult{MMSYSERR_ERROR};
        bool sawRequeueInTime = false;
    } shared;
    const auto onInput = [](HMIDIIN in, UINT kind, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
        auto& s = *reinterpret_cast<Shared*>(instance);
        if (kind != MIM_LONGDATA || s.requeued) return;
        s.requeueResult = midiInAddBuffer(in, reinterpret_cast<LPMIDIHDR>(param1), sizeof(MIDIHDR));
        s.requeued = true;
    };
    const auto onOutput = [](HMIDIOUT, UINT kind, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
        auto& s = *reinterpret_cast<Shared*>(instance);
        if (kind != MOM_CLOSE) return;
        s.windowInCallback = true;
        s.sawRequeueInTime = WaitUntil([&] { return s.requeued.load(); }, 5s);
    };
    const auto instance = reinterpret_cast<DWORD_PTR>(&shared);
    ASSERT_EQ(midiInOpen(&shared.in, 0, reinterpret_cast<DWORD_PTR>(+onInput), instance, CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    shared.header.lpData = shared.data;
    shared.header.dwBufferLength = sizeof shared.data;
    ASSERT_EQ(midiInPrepareHeader(shared.in, &shared.header, sizeof shared.header), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInAddBuffer(shared.in, &shared.header, sizeof shared.header), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInStart(shared.in), MMSYSERR_NOERROR);
    winmm::InputChannel* channel = system.Channel(0);
    ASSERT_NE(channel, nullptr);
    HMIDIOUT out = nullptr;
    ASSERT_EQ(midiOutOpen(&out, 0, reinterpret_cast<DWORD_PTR>(+onOutput), instance, CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);

    std::thread midiThread([&] {
        if (!WaitUntil([&] { return shared.windowInCallback.load(); }, 10s)) return;
        const Bytes sysEx = {0xF0, 0x01, 0x02, 0xF7};
        channel->Receive(sysEx.data(), sysEx.size(), winmm::NowMicros());
    });
    EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
    midiThread.join();

    EXPECT_TRUE(shared.sawRequeueInTime) << "the MIDI thread waited for the window thread's callback";
    EXPECT_EQ(shared.requeueResult.load(), MMSYSERR_NOERROR);
    EXPECT_EQ(midiInReset(shared.in), MMSYSERR_NOERROR);
    EXPECT_EQ(midiInClose(shared.in), MMSYSERR_NOERROR);
}

// A send is inside the driver when the output is closed, the server goes
// away and a count replaces the driver: the driver is not destroyed under it.
TEST_F(FrontEnd, ADriverOutlivesTheSendsInsideIt)
{
    std::atomic<bool> inside{false};
    std::atomic<bool> destroyedUnderSend{false};
    const int destroyedBefore = system.DriversDestroyed();
    system.onSend = [&](std::size_t, const std::uint8_t*, std::size_t) {
        inside = true;
        // As long as a descheduled thread might stay: the driver must not
        // go meanwhile.
        if (WaitUntil([&] { return system.DriversDestroyed() != destroyedBefore; }, 500ms))
            destroyedUnderSend = true;
        return MMRESULT{MMSYSERR_NOERROR};
    };
    HMIDIOUT out = nullptr;
    ASSERT_EQ(midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    std::thread sender([&] { midiOutShortMsg(out, 0x000000F8); });
    ASSERT_TRUE(WaitUntil([&] { return inside.load(); }, 10s));

    system.alive = false;
    EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutGetNumDevs(), 2u);  // a new driver: the old one is gone
    sender.join();

    EXPECT_FALSE(destroyedUnderSend.load()) << "the driver was destroyed while a send was inside it";
    EXPECT_EQ(system.DriversDestroyed(), destroyedBefore + 1);
    EXPECT_EQ(midiOutShortMsg(out, 0x000000F8), MMSYSERR_INVALHANDLE);
}

// The application's callback does not return: midiInClose gives up after
// its deadline, yet the handle is closed and the device can be opened
// again at once. The first port goes once the callback returns.
TEST_F(FrontEnd, AnInputWhoseCallbackWillNotReturnIsClosedAllTheSameAndOpensAgain)
{
    static std::atomic<bool> s_release{false};
    static std::atomic<bool> s_inCallback{false};
    static std::atomic<int> s_lateCalls{0};
    s_release = false;
    s_inCallback = false;
    s_lateCalls = 0;
    const auto stuck = [](HMIDIIN, UINT kind, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
        if (kind != MIM_DATA) return;
        if (s_inCallback.exchange(true)) {
            s_lateCalls.fetch_add(1);
            return;
        }
        WaitUntil([] { return s_release.load(); }, 30s);
    };
    HMIDIIN first = nullptr;
    ASSERT_EQ(midiInOpen(&first, 0, reinterpret_cast<DWORD_PTR>(+stuck), 0, CALLBACK_FUNCTION), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInStart(first), MMSYSERR_NOERROR);
    winmm::InputChannel* channel = system.Channel(0);
    ASSERT_NE(channel, nullptr);
    std::thread midiThread([&] {
        // Two notes in one event: the second comes after the callback returns.
        const Bytes notes = {0x90, 0x3C, 0x64, 0x90, 0x3E, 0x64};
        channel->Receive(notes.data(), notes.size(), winmm::NowMicros());
    });
    ASSERT_TRUE(WaitUntil([] { return s_inCallback.load(); }, 10s));

    EXPECT_EQ(midiInClose(first), MMSYSERR_HANDLEBUSY);
    HMIDIIN second = nullptr;
    EXPECT_EQ(midiInOpen(&second, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR) << "the device stayed taken";
    EXPECT_EQ(midiInClose(first), MMSYSERR_INVALHANDLE);

    s_release = true;
    midiThread.join();
    EXPECT_EQ(s_lateCalls.load(), 0) << "a callback after the close";
    EXPECT_EQ(midiInClose(second), MMSYSERR_NOERROR);
    midiInGetNumDevs();
    const std::vector<std::size_t> closed = system.ClosedInputs();
    EXPECT_NE(std::find(closed.begin(), closed.end(), std::size_t{0}), closed.end()) << "the first port stayed";
}

}  // namespace
