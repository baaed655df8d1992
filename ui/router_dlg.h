// The router window, where the user picks a MIDI input and output and
// connects or disconnects them, and the About box of its system menu.
#pragma once

#include <afxwin.h>

#include "device_watch.h"
#include "resource.h"

class CRouterDlg : public CDialog {
public:
    explicit CRouterDlg(CWnd* parent = nullptr);

    enum { IDD = IDD_ROUTER };

protected:
    void DoDataExchange(CDataExchange* exchange) override;
    BOOL OnInitDialog() override;

    afx_msg void OnSysCommand(UINT id, LPARAM lParam);
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnConnect();
    afx_msg void OnDisconnect();
    afx_msg void OnOutputSelChange();
    afx_msg BOOL OnDeviceChange(UINT eventType, DWORD_PTR data);
    afx_msg void OnListCloseUp();
    afx_msg void OnTimer(UINT_PTR id);

    CComboBox m_outputList;
    CComboBox m_inputList;
    HICON m_hIcon;
    CDeviceWatch m_devices{*this, m_outputList, m_inputList};

    DECLARE_MESSAGE_MAP()
};

class CAboutBox : public CDialog {
public:
    CAboutBox();

    enum { IDD = IDD_ABOUT };

protected:
    DECLARE_MESSAGE_MAP()
};
