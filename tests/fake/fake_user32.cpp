// The user32 entry points, served by the fake.
#include "fake_platform.h"

using fake::Platform;

extern "C" {

// The name, C linkage and WINAPI convention must match the system's declaration, for that is what
// makes the linker bind the core's calls here.
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    return Platform::Get().ShowMessageBox(owner, text, caption, type);
}
LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Combo boxes are read and filled through window messages, so their logged CB_ traffic passes
    // through here.
    return Platform::Get().Send(window, message, wParam, lParam);
}
BOOL WINAPI InvalidateRect(HWND window, const RECT* rect, BOOL erase)
{
    return Platform::Get().Invalidate(window, rect, erase);
}
UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    return Platform::Get().SetTimer(window, id, elapse, proc);
}
BOOL WINAPI KillTimer(HWND window, UINT_PTR id)
{
    return Platform::Get().KillTimer(window, id);
}

}  // extern "C"
