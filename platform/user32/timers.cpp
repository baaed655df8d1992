// Window timers: a Qt timer per window and timer number, which sends the
// window WM_TIMER on the window thread.
#include <QTimer>

#include <map>
#include <utility>

#include "window_layer.h"

namespace user32 {

namespace {

// Window thread only. A timer belongs to its window's widget and goes with it.
std::map<std::pair<HWND, UINT_PTR>, QPointer<QTimer>>& Timers()
{
    static std::map<std::pair<HWND, UINT_PTR>, QPointer<QTimer>> timers;
    return timers;
}

}  // namespace

}  // namespace user32

using namespace user32;

extern "C" {

UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    // Only timers that post WM_TIMER: the program passes no procedure.
    if (proc != nullptr || id == 0) return 0;
    return OnWindow<UINT_PTR>(window, 0, [&](Window& target) -> UINT_PTR {
        QPointer<QTimer>& timer = Timers()[{window, id}];
        if (timer == nullptr) {
            timer = new QTimer(target.widget);
            QObject::connect(timer, &QTimer::timeout, timer,
                             [window, id] { SendMessageA(window, WM_TIMER, id, 0); });
        }
        timer->start(static_cast<int>(elapse));  // a running timer starts anew
        return id;
    });
}

BOOL WINAPI KillTimer(HWND window, UINT_PTR id)
{
    return OnWindowThread([&]() -> BOOL {
        const auto found = Timers().find({window, id});
        if (found == Timers().end()) return FALSE;
        // Often called from the timer's own WM_TIMER: deleted once that returns.
        if (found->second != nullptr) {
            found->second->stop();
            found->second->deleteLater();
        }
        Timers().erase(found);
        return TRUE;
    });
}

}  // extern "C"
