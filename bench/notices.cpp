// The benchmark runs the routing core without a window: the core's notices
// go to stderr, where a run that hit one shows it.
#include <windows.h>

#include <cstdio>

extern "C" {

int WINAPI MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT)
{
    std::fprintf(stderr, "midi-bench: notice \"%s\": %s\n", caption, text);
    return 1;  // OK
}

LRESULT WINAPI SendMessageA(HWND, UINT, WPARAM, LPARAM) { return 0; }
BOOL WINAPI InvalidateRect(HWND, const RECT*, BOOL) { return TRUE; }
// No window, so no WM_TIMER: the core's look again after a device change
// does not happen here, and the benchmark changes no devices.
UINT_PTR WINAPI SetTimer(HWND, UINT_PTR id, UINT, TIMERPROC) { return id; }
BOOL WINAPI KillTimer(HWND, UINT_PTR) { return TRUE; }

}  // extern "C"
