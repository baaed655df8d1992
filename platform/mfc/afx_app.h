// CWinApp: the application object. The program defines exactly one, in
// static storage; the entry point runs its InitInstance.
#pragma once

#include <windows.h>

#include <string>

#include "afx_msgmap.h"

class CWnd;

// The framework's help command, raised by F1.
#define ID_HELP 0xE146
// Help contexts of resources: this base plus the resource number.
#define HID_BASE_RESOURCE 0x00020000u

class CWinApp : public CCmdTarget {
public:
    explicit CWinApp(LPCTSTR appName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    virtual int Run();
    virtual int ExitInstance();

    HICON LoadIcon(UINT id) const;

    // The standard help handler: asks the help viewer for the main window's topic.
    afx_msg void OnHelp();

    // Called by the entry point before InitInstance.
    void SetModule(HINSTANCE instance);

    CWnd* m_pMainWnd = nullptr;
    HINSTANCE m_hInstance = nullptr;
    LPCTSTR m_pszAppName = nullptr;
    LPCTSTR m_pszExeName = nullptr;
    LPCTSTR m_pszHelpFilePath = nullptr;

    DECLARE_MESSAGE_MAP()

private:
    std::string m_appName;
    std::string m_exeName;
    std::string m_helpFilePath;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
