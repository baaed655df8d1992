#include "router_app.h"

#include "router_dlg.h"

BEGIN_MESSAGE_MAP(CRouterApp, CWinApp)
    ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

// The one application object; the platform runs it.
CRouterApp theApp;

BOOL CRouterApp::InitInstance()
{
    CRouterDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
    // No message loop of our own: the program ends with the window.
    return FALSE;
}
