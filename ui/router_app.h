// The application object: runs the router window, and ends when it closes.
#pragma once

#include <afxwin.h>

class CRouterApp : public CWinApp {
public:
    CRouterApp() = default;

    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern CRouterApp theApp;
