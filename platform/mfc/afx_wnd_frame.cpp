// The calls on a top-level window: system menu, icons, placement, help.
// Apart from the messaging in afx_wnd.cpp, so that code which only sends
// messages links without them.
#include "afx_wnd.h"

#include "afx_app.h"

CMenu* CWnd::GetSystemMenu(BOOL revert)
{
    m_systemMenu.m_hMenu = ::GetSystemMenu(m_hWnd, revert);
    return m_systemMenu.m_hMenu ? &m_systemMenu : nullptr;
}

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon)
{
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

BOOL CWnd::IsIconic() const
{
    return ::IsIconic(m_hWnd);
}

void CWnd::GetClientRect(LPRECT rect) const
{
    ::GetClientRect(m_hWnd, rect);
}

void CWnd::CenterWindow()
{
    RECT window{};
    ::GetWindowRect(m_hWnd, &window);
    RECT area{};
    const HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
    if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner))
        ::GetWindowRect(owner, &area);
    else
        ::SystemParametersInfo(SPI_GETWORKAREA, 0, &area, 0);
    const LONG width = window.right - window.left;
    const LONG height = window.bottom - window.top;
    const int x = static_cast<int>(area.left + (area.right - area.left - width) / 2);
    const int y = static_cast<int>(area.top + (area.bottom - area.top - height) / 2);
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CWnd::OnHelpInfo(HELPINFO*)
{
    // F1 anywhere asks the application for help on its main window.
    CWnd* mainWindow = AfxGetMainWnd();
    if (!mainWindow || !mainWindow->m_hWnd) return FALSE;
    mainWindow->SendMessage(WM_COMMAND, ID_HELP);
    return TRUE;
}
