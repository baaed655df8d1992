// Running the router window under Qt's offscreen platform: notices are
// answered as they appear and recorded, and a test's steps run inside the
// window's modal loop once the window is on screen.
#pragma once

#include <afxwin.h>

#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "midi_link.h"
#include "router_dlg.h"

struct SeenNotice {
    std::string title;
    std::string text;
    QMessageBox::Icon icon;
    bool routerEnabled;       // was the router window usable while it was open?
    std::thread::id thread;   // the thread that showed it
};

// Answers every notice with its first button, a few milliseconds after it
// appears, and records it. Paused, it leaves notices open.
class NoticeAnswerer {
public:
    NoticeAnswerer();
    void SetRouter(HWND router) { router_ = router; }
    void Pause(bool paused) { paused_ = paused; }
    const std::vector<SeenNotice>& Seen() const { return seen_; }
    // Open notices right now (seen or not).
    static std::vector<QMessageBox*> OpenNotices();

private:
    void Poll();
    QTimer timer_;
    HWND router_ = nullptr;
    bool paused_ = false;
    std::vector<SeenNotice> seen_;
    std::vector<QMessageBox*> sighted_;
};

// The widget behind a window handle.
QWidget* WidgetOf(HWND window);

// Runs a CRouterDlg modally; steps run once it is shown, with its handle.
// Unless the steps end it, it is cancelled after them. Returns DoModal's result.
INT_PTR RunRouter(NoticeAnswerer& notices, const std::function<void(HWND router)>& steps);

// Processes events until the condition holds or a few seconds pass.
bool WaitUntil(const std::function<bool()>& condition);

std::string WindowText(HWND window);

// Opens the About box from the router's system menu, hands it to look once it
// is the active window (nullptr if it never became so), then closes it with Esc.
void WithAboutBox(HWND router, const std::function<void(QWidget* about)>& look);

// Each test starts with the fake's devices, nothing open and notices answered.
class RouterTest : public ::testing::Test {
protected:
    explicit RouterTest(std::vector<std::string> outputs = {"Out A", "Out B"},
                        std::vector<std::string> inputs = {"In A", "In B"})
    {
        fake.Reset();
        fake.SetDevices(std::move(outputs), std::move(inputs));
        g_hMidiOut = nullptr;
        g_hMidiIn = nullptr;
    }
    fake::Platform& fake = fake::Platform::Get();
    NoticeAnswerer notices;
};
