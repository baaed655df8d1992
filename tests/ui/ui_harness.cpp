/*
 * Drives the router dialog from inside its own modal loop, using timers on the GUI thread.
 * RunRouter blocks in DoModal while one timer passes the window handle to the NoticeAnswerer and
 * another runs the test's steps once the window is visible and no notice is open. The answerer
 * polls separately, so it can also answer notices raised during set-up or by the steps.
 */
#include "ui_harness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include "resource.h"

NoticeAnswerer::NoticeAnswerer()
{
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start(5);
}

std::vector<QMessageBox*> NoticeAnswerer::OpenNotices()
{
    std::vector<QMessageBox*> open;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) open.push_back(box);
    return open;
}

void NoticeAnswerer::Poll()
{
    if (paused_) return;
    std::vector<QMessageBox*> open = OpenNotices();
    // A box is answered at its second sighting, so that it is seen on screen first.
    std::vector<QMessageBox*> due;
    for (QMessageBox* box : open)
        if (std::find(sighted_.begin(), sighted_.end(), box) != sighted_.end()) due.push_back(box);
    // Replaced, not appended to, so closed boxes drop out. A box first found at one poll is only
    // noted, then answered at the next, about 5 ms later.
    sighted_ = open;
    for (QMessageBox* box : due) {
        const QWidget* router = router_ ? WidgetOf(router_) : nullptr;
        // Recorded before the click, while the box is still open and its effect on the router
        // window can be read.
        seen_.push_back({box->windowTitle().toStdString(), box->text().toStdString(), box->icon(),
                         router && router->isEnabled(), std::this_thread::get_id()});
        box->buttons().front()->click();
    }
}

QWidget* WidgetOf(HWND window)
{
    for (QWidget* widget : QApplication::allWidgets()) {
        const QVariant handle = widget->property("user32.hwnd");
        if (handle.isValid() && handle.value<quintptr>() == reinterpret_cast<quintptr>(window)) return widget;
    }
    return nullptr;
}

INT_PTR RunRouter(NoticeAnswerer& notices, const std::function<void(HWND)>& steps)
{
    CRouterDlg dialog;
    bool ran = false;
    QTimer starter;
    QObject::connect(&starter, &QTimer::timeout, [&] {
        // The steps may run event loops of their own, so ran keeps a later tick from starting them
        // twice.
        if (ran || !dialog.m_hWnd || !IsWindowVisible(dialog.m_hWnd) || !NoticeAnswerer::OpenNotices().empty()) return;
        ran = true;
        starter.stop();
        const HWND router = dialog.m_hWnd;
        notices.SetRouter(router);
        steps(router);
        if (IsWindow(router)) EndDialog(router, IDCANCEL);
    });
    starter.start(5);
    // The notices of the window's set-up come before it is shown.
    QTimer early;
    // Interval 0 fires on each pass of the event loop, including a set-up notice's own loop, until
    // the handle exists.
    QObject::connect(&early, &QTimer::timeout, [&] {
        if (dialog.m_hWnd) notices.SetRouter(dialog.m_hWnd), early.stop();
    });
    early.start(0);
    // The main window, as the application makes it.
    AfxGetApp()->m_pMainWnd = &dialog;
    const INT_PTR result = dialog.DoModal();
    AfxGetApp()->m_pMainWnd = nullptr;
    notices.SetRouter(nullptr);
    EXPECT_TRUE(ran) << "the router window was never shown";
    return result;
}

bool WaitUntil(const std::function<bool()>& condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > 5000) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

std::string WindowText(HWND window)
{
    char text[512] = {};
    GetWindowText(window, text, sizeof text);
    return text;
}

void WithAboutBox(HWND router, const std::function<void(QWidget* about)>& look)
{
    // Queued before SendMessage, which returns only once the command is handled; the shot runs
    // from the event loop in between.
    QTimer::singleShot(0, [&] {
        QWidget* about = nullptr;
        const bool open = WaitUntil([&] {
            about = QApplication::activeWindow();
            return about && about != WidgetOf(router);
        });
        look(open ? about : nullptr);
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : about, Qt::Key_Escape);
    });
    SendMessage(router, WM_SYSCOMMAND, IDM_ABOUT, 0);
}
