#include "device_change.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <dbt.h>

#include <QSocketNotifier>

#include <cstdint>

#include "device_change_seam.h"
#include "window_layer.h"

namespace user32 {

namespace {

// The reports come on the MIDI services' threads, where nothing may
// allocate, lock or block: a write to an eventfd is all they do. Its counter
// folds every report made before the window thread reads it into one.
int g_changesFd = -1;

void Reported() noexcept
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(g_changesFd, &one, sizeof one);
}

void Deliver()
{
    std::uint64_t pending = 0;
    if (read(g_changesFd, &pending, sizeof pending) != static_cast<ssize_t>(sizeof pending)) return;
    for (HWND window : TopLevelWindows()) SendMessageA(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
}

}  // namespace

void WatchDeviceChanges()
{
    if (g_changesFd >= 0 || !HaveApplication()) return;
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return;  // the lists then stay as set up, as before
    g_changesFd = fd;
    // Lives as long as the application; nothing wakes while nothing changes.
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { Deliver(); });
    device_change::SetListener(&Reported);
}

}  // namespace user32
