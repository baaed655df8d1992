// The program's entry point: runs the one application object, which the
// program constructs in static storage before this is reached.
#include <windows.h>

#include "afx_app.h"

extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    CWinApp* app = AfxGetApp();
    if (!app) {
        ::MessageBox(nullptr, "This program has no application object.", nullptr, MB_ICONERROR | MB_OK);
        return 1;
    }
    app->SetModule(instance);
    // An application that does not want a message loop returns FALSE.
    if (!app->InitInstance()) return app->ExitInstance();
    return app->Run();
}
