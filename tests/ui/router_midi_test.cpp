// The router window's buttons against the recording fake of the MIDI
// services, and notices from the window thread and from others.
#include <QApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "fake_platform.h"
#include "midi_link.h"
#include "resource.h"
#include "router_app.h"
#include "ui_harness.h"

namespace {

class RouterMidiTest : public RouterTest {
protected:
    // Gives copies in the order of the calls. The prefixes used here end in "(", so a longer
    // function name with the same beginning does not match.
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const
    {
        std::vector<std::string> found;
        for (const std::string& call : fake.Calls())
            if (call.rfind(prefix, 0) == 0) found.push_back(call);
        return found;
    }
};

// The button's handler has finished when this returns. If it shows a notice, that means only after
// the notice is answered, so whatever must happen meanwhile has to be queued first.
void Click(HWND router, int id)
{
    SendMessage(GetDlgItem(router, id), BM_CLICK, 0, 0);
}

TEST_F(RouterMidiTest, ConnectOpensTheChosenDevicesAndDisconnectClosesThem)
{
    RunRouter(notices, [&](HWND router) {
        SendMessage(GetDlgItem(router, IDC_OUTPUT_LIST), CB_SETCURSEL, 1, 0);
        SendMessage(GetDlgItem(router, IDC_INPUT_LIST), CB_SETCURSEL, 1, 0);
        // Drops the calls of the set-up, so that the counts below belong to Connect alone.
        fake.ClearCalls();
        Click(router, IDC_CONNECT);
        EXPECT_TRUE(fake.OutputOpen());
        EXPECT_TRUE(fake.InputOpen());
        // Exactly one call, which also makes reading entry 0 valid. List entry 1 must become
        // device number 1.
        ASSERT_EQ(CallsStartingWith("midiOutOpen(").size(), 1u);
        EXPECT_EQ(CallsStartingWith("midiOutOpen(")[0].rfind("midiOutOpen(dev=1,", 0), 0u);
        EXPECT_EQ(CallsStartingWith("midiInOpen(")[0].rfind("midiInOpen(dev=1,", 0), 0u);

        // Connected: a second Connect touches nothing.
        fake.ClearCalls();
        Click(router, IDC_CONNECT);
        EXPECT_TRUE(fake.Calls().empty());

        Click(router, IDC_DISCONNECT);
        EXPECT_FALSE(fake.OutputOpen());
        EXPECT_FALSE(fake.InputOpen());
    });
    EXPECT_TRUE(notices.Seen().empty());
}

struct FailureCase {
    const char* name;
    // The service function that is made to fail; together with the result it decides which notice
    // is expected.
    const char* call;
    MMRESULT result;
    const char* title;
    const char* text;
};

// The result alone does not choose the text: MMSYSERR_ERROR gives one notice from midiOutOpen and
// another from midiInStart.
const FailureCase kFailures[] = {
    {"OutputInUse", "midiOutOpen", MMSYSERR_ALLOCATED, "Error opening midi Output.",
     "The MIDI output device is already in use, please close all applications and try again."},
    {"OutputUnknown", "midiOutOpen", MMSYSERR_ERROR, "Unknown error opening midi output device",
     "There was an unknown error opening the MIDI output Device!"},
    {"InputInUse", "midiInOpen", MMSYSERR_ALLOCATED, "Error opening MIDI input",
     "The MIDI input is already open, please close other applications."},
    {"InputWillNotStart", "midiInStart", MMSYSERR_ERROR, "errors opening input", "errors with midiInStart"},
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class ConnectFailureTest : public RouterMidiTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConnectFailureTest, ShowsItsNoticeWithoutOwner)
{
    const FailureCase& c = GetParam();
    RunRouter(notices, [&](HWND router) {
        // Has to be in place before the click, because Connect makes the call and shows its notice
        // before Click returns.
        fake.Script(c.call, {c.result});
        Click(router, IDC_CONNECT);
    });
    // A failed Connect shows one notice, not a second one for the step that could not follow.
    ASSERT_EQ(notices.Seen().size(), 1u);
    const SeenNotice& notice = notices.Seen().back();
    EXPECT_EQ(notice.title, c.title);
    EXPECT_EQ(notice.text, c.text);
    // No owner: the router window stays usable while the notice is open.
    EXPECT_TRUE(notice.routerEnabled);
}

INSTANTIATE_TEST_SUITE_P(Notices, ConnectFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RouterMidiTest, ButtonsWorkWhileAnUnownedNoticeIsOpen)
{
    RunRouter(notices, [&](HWND router) {
        // Keeps the notice open until the timer below has pressed Disconnect; otherwise it could
        // be answered too early.
        notices.Pause(true);
        bool disconnectedMeanwhile = false;
        // Queued first, because the Connect click blocks on the notice. It then runs in the
        // notice's own loop, on the window thread.
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(WaitUntil([] { return !NoticeAnswerer::OpenNotices().empty(); }));
            // The handler runs inside the Connect that waits on the notice.
            Click(router, IDC_DISCONNECT);
            disconnectedMeanwhile = !CallsStartingWith("midiOutClose(").empty();
            // Lets the notice be answered, and with that the waiting Connect click returns.
            notices.Pause(false);
        });
        fake.Script("midiOutOpen", {MMSYSERR_ALLOCATED});
        Click(router, IDC_CONNECT);
        EXPECT_TRUE(disconnectedMeanwhile);
    });
}

TEST_F(RouterMidiTest, MissingDevicesAreReportedOwnedByTheWindowBeforeItShows)
{
    // Must come before the window is made, since the set-up is what looks for devices. The empty
    // body below is enough: both notices appear without any click.
    fake.SetDevices({}, {});
    RunRouter(notices, [](HWND) {});
    ASSERT_EQ(notices.Seen().size(), 2u);
    // The order is part of the check: outputs are reported before inputs.
    EXPECT_EQ(notices.Seen()[0].title, "No Midi Outputs Detected");
    EXPECT_EQ(notices.Seen()[1].title, "No Midi Inputs Detected");
    for (const SeenNotice& notice : notices.Seen()) {
        EXPECT_EQ(notice.icon, QMessageBox::Warning);
        EXPECT_FALSE(notice.routerEnabled) << notice.title;
    }
}

TEST_F(RouterMidiTest, NoticeFromAnotherThreadIsShownOnTheWindowThread)
{
    RunRouter(notices, [&](HWND router) {
        notices.Pause(true);
        // Written by the calling thread and read by this one while both run, hence atomic.
        std::atomic<bool> returned{false};
        std::thread::id caller;
        // A launch policy that allowed deferral could run the call inside get(), on this very
        // thread, and the test would prove nothing.
        auto answer = std::async(std::launch::async, [&] {
            caller = std::this_thread::get_id();
            const int pressed = MessageBoxA(nullptr, "from the MIDI side", "Error receiving MIDI.", MB_ICONWARNING | MB_OK);
            returned = true;
            return pressed;
        });
        // Checked from inside the notice's own loop, while it is open.
        bool checked = false;
        QTimer whileOpen;
        QObject::connect(&whileOpen, &QTimer::timeout, [&] {
            if (NoticeAnswerer::OpenNotices().empty()) return;
            // Stopped before the checks, so that they run once even though the click below may
            // process events.
            whileOpen.stop();
            // The caller waits; the window meanwhile answers its buttons.
            EXPECT_FALSE(returned);
            fake.ClearCalls();
            Click(router, IDC_CONNECT);
            EXPECT_FALSE(CallsStartingWith("midiOutOpen(").empty());
            checked = true;
            notices.Pause(false);
        });
        whileOpen.start(5);
        // This thread has to keep handling events, because it is the one that shows the notice.
        // Calling answer.get() first would leave both threads waiting for each other.
        ASSERT_TRUE(WaitUntil([&] { return returned.load(); }));
        EXPECT_EQ(answer.get(), IDOK);
        EXPECT_TRUE(checked);
        // The id was stored before the result was handed over, so after get() it can be read
        // without a lock.
        EXPECT_NE(caller, std::this_thread::get_id());
    });
    ASSERT_EQ(notices.Seen().size(), 1u);
    EXPECT_EQ(notices.Seen()[0].text, "from the MIDI side");
    EXPECT_EQ(notices.Seen()[0].thread, std::this_thread::get_id());
    EXPECT_TRUE(notices.Seen()[0].routerEnabled);
}

TEST_F(RouterMidiTest, ReceiveErrorOnTheMidiThreadReachesTheUser)
{
    RunRouter(notices, [&](HWND router) {
        Click(router, IDC_CONNECT);
        ASSERT_TRUE(fake.InputOpen());
        std::thread midi([&] { fake.Deliver(MIM_ERROR, 0); });
        // Joined before any event is handled, so the MIDI callback must return without waiting for
        // its notice. One that waited for an answer would hang here.
        midi.join();
        ASSERT_TRUE(WaitUntil([&] { return !notices.Seen().empty(); }));
    });
    ASSERT_EQ(notices.Seen().size(), 1u);
    EXPECT_EQ(notices.Seen()[0].title, "Error receiving MIDI.");
    EXPECT_EQ(notices.Seen()[0].text, "There was an error recieving a short MIDI message/note.");
    EXPECT_EQ(notices.Seen()[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(notices.Seen()[0].routerEnabled);
}

TEST_F(RouterMidiTest, ApplicationRunsTheWindowAndEndsWithIt)
{
    CWnd* mainDuringRun = nullptr;
    QTimer poll;
    // InitInstance does not return while the window is open, so the window is found and closed
    // from a timer.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        CWnd* main = AfxGetMainWnd();
        // Until the window is made and shown there is nothing to close, and the next tick looks
        // again.
        if (!main || !main->m_hWnd || !IsWindowVisible(main->m_hWnd)) return;
        mainDuringRun = main;
        // Stopped first, so that the close is sent only once.
        poll.stop();
        SendMessage(main->m_hWnd, WM_CLOSE, 0, 0);
    });
    poll.start(5);
    // FALSE tells the framework not to start a message loop of its own: the window has already run
    // and ended.
    EXPECT_FALSE(AfxGetApp()->InitInstance());
    EXPECT_NE(mainDuringRun, nullptr);
}

}  // namespace
