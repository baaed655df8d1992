/*
 * Turns the router window's messages into calls on its device watch. Start-up binds the two combo
 * boxes, adds the About entry to the system menu and fills the device lists. After that, button
 * clicks, device changes, closing lists and timer ticks are each passed on to `m_devices`, which
 * does the work.
 */
#include "router_dlg.h"

#include <dbt.h>

#include "device_lists.h"

CAboutBox::CAboutBox() : CDialog(IDD) {}

// The base class ends the box on OK and Esc.
BEGIN_MESSAGE_MAP(CAboutBox, CDialog)
END_MESSAGE_MAP()

CRouterDlg::CRouterDlg(CWnd* parent) : CDialog(IDD, parent)
{
    m_hIcon = AfxGetApp()->LoadIcon(IDI_PROGRAM);
}

void CRouterDlg::DoDataExchange(CDataExchange* exchange)
{
    CDialog::DoDataExchange(exchange);
    DDX_Control(exchange, IDC_OUTPUT_LIST, m_outputList);
    DDX_Control(exchange, IDC_INPUT_LIST, m_inputList);
}

BEGIN_MESSAGE_MAP(CRouterDlg, CDialog)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_BN_CLICKED(IDC_CONNECT, &CRouterDlg::OnConnect)
    ON_BN_CLICKED(IDC_DISCONNECT, &CRouterDlg::OnDisconnect)
    ON_CBN_SELCHANGE(IDC_OUTPUT_LIST, &CRouterDlg::OnOutputSelChange)
    ON_WM_DEVICECHANGE()
    ON_WM_TIMER()
    ON_CBN_CLOSEUP(IDC_OUTPUT_LIST, &CRouterDlg::OnListCloseUp)
    ON_CBN_CLOSEUP(IDC_INPUT_LIST, &CRouterDlg::OnListCloseUp)
END_MESSAGE_MAP()

BOOL CRouterDlg::OnInitDialog()
{
    // Must come first: the base class runs DoDataExchange, which attaches the combo boxes that
    // FillDeviceLists needs.
    CDialog::OnInitDialog();

    if (CMenu* systemMenu = GetSystemMenu(FALSE)) {
        char entry[256] = {};
        // LoadString returns 0 if the text cannot be loaded; the menu then stays as it is.
        if (::LoadString(AfxGetInstanceHandle(), IDS_ABOUT_ENTRY, entry, sizeof entry) > 0) {
            systemMenu->AppendMenu(MF_SEPARATOR);
            systemMenu->AppendMenu(MF_STRING, IDM_ABOUT, entry);
        }
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    FillDeviceLists(*this, m_outputList, m_inputList);

    return TRUE;  // the dialog manager focuses the first tab stop, Connect
}

void CRouterDlg::OnSysCommand(UINT id, LPARAM lParam)
{
    // Windows uses the low four bits of a system command itself, so they are masked off before
    // comparing.
    if ((id & 0xFFF0) == IDM_ABOUT) {
        CAboutBox about;
        about.DoModal();
    } else {
        CDialog::OnSysCommand(id, lParam);
    }
}

void CRouterDlg::OnPaint()
{
    if (IsIconic()) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);

        const int iconWidth = GetSystemMetrics(SM_CXICON);
        const int iconHeight = GetSystemMetrics(SM_CYICON);
        CRect rect;
        GetClientRect(&rect);
        // Centres the icon, rounding up: a width of 101 with a 32 pixel icon gives x = 35.
        const int x = (rect.Width() - iconWidth + 1) / 2;
        const int y = (rect.Height() - iconHeight + 1) / 2;
        dc.DrawIcon(x, y, m_hIcon);
    } else {
        CDialog::OnPaint();
    }
}

HCURSOR CRouterDlg::OnQueryDragIcon()
{
    return static_cast<HCURSOR>(m_hIcon);
}

void CRouterDlg::OnConnect()
{
    m_devices.Connect();
}

void CRouterDlg::OnDisconnect()
{
    m_devices.Disconnect();
}

// A new choice takes effect at the next Disconnect and Connect.
void CRouterDlg::OnOutputSelChange() {}

// Sent for any device of the system: the lists are compared before they change.
BOOL CRouterDlg::OnDeviceChange(UINT eventType, DWORD_PTR)
{
    // Other device events are ignored, but TRUE is returned for them too.
    if (eventType == DBT_DEVNODES_CHANGED) m_devices.DevicesChanged();
    return TRUE;
}

void CRouterDlg::OnListCloseUp()
{
    m_devices.ListClosed();
}

void CRouterDlg::OnTimer(UINT_PTR id)
{
    if (id == CDeviceWatch::kLookAgainTimer) m_devices.LookAgain();
}
