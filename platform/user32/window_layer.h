// The Linux window layer: windows are Qt widgets behind HWND handles. Every
// call runs on the window thread (the thread of the QApplication); a call
// from another thread is carried there and its caller waits for the answer.
#pragma once

#include <windows.h>

#include <QApplication>
#include <QEventLoop>
#include <QFont>
#include <QIcon>
#include <QPointer>
#include <QSize>
#include <QThread>
#include <QWidget>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

class QPainter;

namespace user32 {

struct MenuItem {
    UINT flags = 0;
    UINT_PTR id = 0;
    std::string text;
};

struct Window {
    HWND handle = nullptr;
    QPointer<QWidget> widget;
    HWND parent = nullptr;  // the dialog of a control
    HWND owner = nullptr;   // the owner of a dialog
    std::string className;
    DWORD style = 0;
    DWORD exStyle = 0;
    int id = 0;
    std::vector<HWND> children;

    // Dialogs
    DLGPROC proc = nullptr;
    LONG_PTR msgResult = 0;
    LONG_PTR user = 0;
    QSize baseUnits;  // average character width and height of the dialog font
    bool ended = false;
    INT_PTR result = 0;
    QEventLoop* loop = nullptr;
    HMENU systemMenu = nullptr;
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    QPainter* painter = nullptr;  // while a WM_PAINT is handled
};

// Runs f on the window thread and hands back its result. Before the
// application exists there is no window thread: f runs where it is called.
template <class F>
auto OnWindowThread(F&& f) -> std::invoke_result_t<F>
{
    using Result = std::invoke_result_t<F>;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) return f();
    std::promise<Result> answer;
    QMetaObject::invokeMethod(app, [&] {
        if constexpr (std::is_void_v<Result>) {
            f();
            answer.set_value();
        } else {
            answer.set_value(f());
        }
    }, Qt::QueuedConnection);
    return answer.get_future().get();
}

// The window behind a handle, or nullptr for a handle that is not (or no longer) a window.
Window* Find(HWND handle);

// Runs f with the window behind a handle, on the window thread; a handle
// that is not (or no longer) a window answers `otherwise` instead.
template <class Result, class F>
Result OnWindow(HWND handle, std::type_identity_t<Result> otherwise, F&& f)
{
    return OnWindowThread([&]() -> Result {
        Window* window = Find(handle);
        return window ? f(*window) : otherwise;
    });
}

bool HaveApplication();

Window* FindByWidget(const QWidget* widget);
// The windows that are no control of another: the dialogs.
std::vector<HWND> TopLevelWindows();
Window& Register(std::unique_ptr<Window> window);
// Forgets a window and its children; the caller deletes the widget.
void Unregister(HWND handle);

HMENU NewMenu(std::vector<MenuItem> items);
std::vector<MenuItem>* FindMenu(HMENU menu);
void DeleteMenu(HMENU menu);

// Icons are shared and live as long as the process, as loaded icons do.
HICON NewIcon(QIcon icon);
QIcon FindIcon(HICON icon);

// Sends a message to a dialog: its procedure first, then the default processing.
LRESULT DispatchToDialog(Window& dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The system menu of a dialog as a pop-up at a position (screen pixels).
void PopUpSystemMenu(Window& dialog, QPoint at);

QString FromAnsi(LPCSTR text);

// Ties each list of a dialog to the static text that labels it, as Windows
// finds it, for screen readers; announces dialogs as dialogs.
void LabelForScreenReaders(Window& dialog);

// Copies text into a caller's buffer as GetWindowText and LoadString do.
int CopyOut(const std::string& text, LPSTR buffer, int size);

}  // namespace user32
