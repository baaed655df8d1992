// The router window's part in devices that come and go: its lists follow
// the devices, and a link whose device went away comes back with it.
#pragma once

#include <windows.h>

#include "link_return.h"

class CWnd;
class CComboBox;

class CDeviceWatch {
public:
    CDeviceWatch(CWnd& routerWindow, CComboBox& outputList, CComboBox& inputList);

    // WM_DEVICECHANGE with DBT_DEVNODES_CHANGED. A list that is dropped down
    // is not changed under the user's pointer: all waits until it closes.
    // Sets the window's timer kLookAgainTimer for one more look.
    void DevicesChanged();
    // WM_TIMER of kLookAgainTimer: the system may tell of a change before
    // its own device list shows it, and then tell nothing more; one more
    // look a little later sees what came with it.
    void LookAgain();

    static constexpr UINT_PTR kLookAgainTimer = 1;
    static constexpr UINT kLookAgainMs = 500;
    // CBN_CLOSEUP from either list.
    void ListClosed();

    // The Connect and Disconnect buttons.
    void Connect();
    void Disconnect();

private:
    void Look();

    CWnd& window_;
    CComboBox& outputList_;
    CComboBox& inputList_;
    CLinkReturn link_;
    bool changePending_ = false;
};
