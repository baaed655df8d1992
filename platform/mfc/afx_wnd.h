// CWnd: a window handle with the member calls the program makes on it, and
// the dispatch of the window's messages through its message map.
#pragma once

#include <windows.h>

#include "afx_menu.h"
#include "afx_msgmap.h"
#include "afx_types.h"

class CWnd : public CCmdTarget {
public:
    CWnd() = default;

    HWND GetSafeHwnd() const { return m_hWnd; }

    // A notice owned by this window; returns the button the user pressed.
    int MessageBox(LPCTSTR text, LPCTSTR caption = nullptr, UINT type = MB_OK);

    void Invalidate(BOOL erase = TRUE);
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr);
    BOOL KillTimer(UINT_PTR id);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;

    // The window's system menu, or nullptr when it has none.
    CMenu* GetSystemMenu(BOOL revert);
    HICON SetIcon(HICON icon, BOOL bigIcon);
    BOOL IsIconic() const;
    void GetClientRect(LPRECT rect) const;
    // Centres the window over its owner, or on the screen when it has none.
    void CenterWindow();

    HWND m_hWnd = nullptr;
    // The help context of the window: its template number for a dialog.
    UINT m_nIDHelp = 0;

protected:
    // Runs the handler that the message map names for a message. Returns
    // FALSE when no handler took it, or the handler asked for Default().
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);

    // Leaves the message being handled to the system's default processing,
    // which runs when the handler returns.
    LRESULT Default();

    afx_msg void OnSysCommand(UINT id, LPARAM lParam);
    afx_msg void OnPaint();
    afx_msg BOOL OnHelpInfo(HELPINFO* info);

private:
    CMenu m_systemMenu;
    bool m_wantsDefault = false;
};
