#include "device_watch.h"

#include <afxwin.h>

#include "device_refill.h"
#include "device_snapshot.h"
#include "midi_link.h"

CDeviceWatch::CDeviceWatch(CWnd& routerWindow, CComboBox& outputList, CComboBox& inputList)
    : window_(routerWindow), outputList_(outputList), inputList_(inputList)
{
}

void CDeviceWatch::DevicesChanged()
{
    // Reading the counts renumbers the devices, so not even that happens
    // while the lists cannot show the new numbers.
    if (outputList_.GetDroppedState() || inputList_.GetDroppedState()) {
        changePending_ = true;
        return;
    }
    changePending_ = false;
    // Once more after letting a device go: it may have come back while its
    // link was closed, and a system may report nothing more to a program
    // with nothing open. Never more than twice, however devices flap.
    for (int look = 0; look < 2; ++look) {
        const DeviceSnapshot now = ReadDeviceSnapshot();
        RefillDeviceLists(window_, outputList_, inputList_, now);
        if (!link_.Follow(now)) return;
    }
}

void CDeviceWatch::ListClosed()
{
    if (changePending_) DevicesChanged();
}

void CDeviceWatch::Connect()
{
    const bool outputWasOpen = g_hMidiOut.load(std::memory_order_acquire) != nullptr;
    const bool inputWasOpen = g_hMidiIn.load(std::memory_order_acquire) != nullptr;
    RunConnectSequence(outputList_, inputList_);
    const bool outputOpened = !outputWasOpen && g_hMidiOut.load(std::memory_order_acquire) != nullptr;
    const bool inputOpened = !inputWasOpen && g_hMidiIn.load(std::memory_order_acquire) != nullptr;
    // Only the lists' own refill changes their entries, and it runs on this
    // thread: the positions the sequence opened are still the ones shown.
    if (!outputOpened && !inputOpened) return;
    link_.NoteConnect(outputWasOpen, ListedOutputs(outputList_), outputList_.GetCurSel(), inputWasOpen,
                      ListedInputs(inputList_), inputList_.GetCurSel());
}

void CDeviceWatch::Disconnect()
{
    link_.Forget();
    RunDisconnectSequence();
}
