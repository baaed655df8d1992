#include "afx_app.h"

#include "afx_wnd.h"

namespace {

// The one application object; set by its constructor, before the entry point runs.
CWinApp* g_application = nullptr;

}  // namespace

CWinApp* AfxGetApp()
{
    return g_application;
}

CWnd* AfxGetMainWnd()
{
    return g_application ? g_application->m_pMainWnd : nullptr;
}

HINSTANCE AfxGetInstanceHandle()
{
    return g_application ? g_application->m_hInstance : ::GetModuleHandle(nullptr);
}

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCTSTR appName)
{
    if (appName) m_appName = appName;
    g_application = this;
}

CWinApp::~CWinApp()
{
    if (g_application == this) g_application = nullptr;
}

BOOL CWinApp::InitInstance()
{
    return TRUE;
}

// This subset's programs run their window modally inside InitInstance, so
// there is no message loop of the application's own to run here.
int CWinApp::Run()
{
    return ExitInstance();
}

int CWinApp::ExitInstance()
{
    return 0;
}

HICON CWinApp::LoadIcon(UINT id) const
{
    return ::LoadIcon(m_hInstance, MAKEINTRESOURCE(id));
}

void CWinApp::OnHelp()
{
    CWnd* mainWindow = m_pMainWnd;
    if (!mainWindow) return;
    ::WinHelp(mainWindow->m_hWnd, m_pszHelpFilePath, HELP_CONTEXT, HID_BASE_RESOURCE + mainWindow->m_nIDHelp);
}

void CWinApp::SetModule(HINSTANCE instance)
{
    m_hInstance = instance;
    char path[4096] = {};
    const DWORD length = ::GetModuleFileName(instance, path, sizeof path);
    const std::string module(path, length < sizeof path ? length : 0);
    // The names the platform derives from the executable: its name without
    // extension, and the help file beside it with the extension .HLP.
    const std::size_t slash = module.find_last_of("/\\");
    const std::size_t dot = module.find_last_of('.');
    const std::size_t stemEnd = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : module.size();
    m_exeName = module.substr(slash == std::string::npos ? 0 : slash + 1, stemEnd - (slash == std::string::npos ? 0 : slash + 1));
    if (m_appName.empty()) m_appName = m_exeName;
    m_helpFilePath = module.substr(0, stemEnd) + ".HLP";
    m_pszAppName = m_appName.c_str();
    m_pszExeName = m_exeName.c_str();
    m_pszHelpFilePath = m_helpFilePath.c_str();
}
