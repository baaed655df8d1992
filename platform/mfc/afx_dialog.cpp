/*
 * Runs a modal dialog and connects its window to a CDialog object. DoModal passes the object
 * through the creation parameter, and DialogProc stores it in the window at WM_INITDIALOG, then
 * finds it there for each later message. Those go through the message maps, and commands left over
 * go to the application object. The window handle is valid only from WM_INITDIALOG until DoModal
 * returns.
 */
#include "afx_dialog.h"

#include "afx_app.h"

void DDX_Control(CDataExchange* exchange, int id, CWnd& control)
{
    if (!control.m_hWnd) control.m_hWnd = ::GetDlgItem(exchange->m_pDlgWnd->m_hWnd, id);
}

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, &CDialog::OnOK)
    ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
    ON_WM_HELPINFO()
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent)
{
    // CWinApp::OnHelp adds this to HID_BASE_RESOURCE: template 102 gives topic 0x20066.
    m_nIDHelp = templateId;
}

INT_PTR CDialog::DoModal()
{
    // With no parent the dialog is owned by the main window, unless it is the main window.
    CWnd* owner = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
    const HWND ownerWindow = owner && owner != this ? owner->m_hWnd : nullptr;
    const INT_PTR result = ::DialogBoxParam(AfxGetInstanceHandle(), MAKEINTRESOURCE(m_nIDTemplate), ownerWindow,
                                            &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    Detach();
    return result;
}

void CDialog::EndDialog(int result)
{
    ::EndDialog(m_hWnd, result);
}

BOOL CDialog::OnInitDialog()
{
    // Binds the controls, so an override must call this base method before it uses them.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::UpdateData(BOOL saveAndValidate)
{
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return TRUE;
}

void CDialog::OnOK()
{
    // The exchange comes first, while the dialog is still open.
    UpdateData(TRUE);
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

BOOL CDialog::OnCmdMsg(UINT id, UINT code)
{
    if (CWnd::OnCmdMsg(id, code)) return TRUE;
    CWinApp* app = AfxGetApp();
    return app ? app->OnCmdMsg(id, code) : FALSE;
}

void CDialog::Detach()
{
    m_hWnd = nullptr;
}

INT_PTR CALLBACK CDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<CDialog*>(lParam);
        ::SetWindowLongPtr(window, DWLP_USER, lParam);
        // Must precede OnInitDialog, whose data exchange looks controls up through this handle.
        dialog->m_hWnd = window;
        const RECT before = [window] { RECT r{}; ::GetWindowRect(window, &r); return r; }();
        const BOOL focusFirst = dialog->OnInitDialog();
        // Centred unless the handler placed the window itself.
        RECT after{};
        ::GetWindowRect(window, &after);
        if (after.left == before.left && after.top == before.top) dialog->CenterWindow();
        // TRUE lets the system set the initial focus; a handler that has set it itself returns
        // FALSE.
        return focusFirst;
    }
    auto* dialog = reinterpret_cast<CDialog*>(::GetWindowLongPtr(window, DWLP_USER));
    if (!dialog) return FALSE;  // messages before WM_INITDIALOG
    LRESULT result = 0;
    // FALSE leaves the message to the dialog's default processing.
    if (!dialog->OnWndMsg(message, wParam, lParam, &result)) return FALSE;
    // These messages answer through the procedure's result, all others through DWLP_MSGRESULT.
    if (message == WM_QUERYDRAGICON || message == WM_HELP) return result;
    ::SetWindowLongPtr(window, DWLP_MSGRESULT, result);
    return TRUE;
}
