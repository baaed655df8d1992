/*
 * Passes the program's calls on a window to user32 under m_hWnd, and routes the messages that
 * arrive for it. OnWndMsg hands WM_COMMAND to OnCommand and looks any other message up in the
 * message map. A handler that calls Default() sets m_wantsDefault, which OnWndMsg reads after the
 * handler and reports as FALSE.
 */
#include "afx_wnd.h"

int CWnd::MessageBox(LPCTSTR text, LPCTSTR caption, UINT type)
{
    return ::MessageBox(m_hWnd, text, caption, type);
}

void CWnd::Invalidate(BOOL erase)
{
    ::InvalidateRect(m_hWnd, nullptr, erase);
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    return ::SetTimer(m_hWnd, id, elapse, proc);
}

BOOL CWnd::KillTimer(UINT_PTR id)
{
    return ::KillTimer(m_hWnd, id);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const
{
    return ::SendMessage(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    *result = 0;
    if (message == WM_COMMAND) return OnCommand(wParam, lParam);
    const AFX_MSGMAP_ENTRY* entry = FindEntry(message, 0, 0);
    if (!entry) return FALSE;
    // A handler may send this window another message; each keeps its own answer.
    const bool outer = m_wantsDefault;
    m_wantsDefault = false;
    *result = entry->handler(*this, wParam, lParam);
    const bool handled = !m_wantsDefault;
    m_wantsDefault = outer;
    return handled ? TRUE : FALSE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM)
{
    // The low word is the command id, the high word the notification code.
    return OnCmdMsg(LOWORD(wParam), HIWORD(wParam));
}

LRESULT CWnd::Default()
{
    m_wantsDefault = true;
    return 0;
}

void CWnd::OnSysCommand(UINT, LPARAM)
{
    Default();
}

void CWnd::OnPaint()
{
    Default();
}
