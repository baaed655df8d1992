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
    // A burst of changes ends in one late look, after the last of them.
    window_.SetTimer(kLookAgainTimer, kLookAgainMs);
    Look();
}

void CDeviceWatch::LookAgain()
{
    window_.KillTimer(kLookAgainTimer);
    Look();
}

void CDeviceWatch::Look()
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
    if (changePending_) Look();
}

void CDeviceWatch::Connect()
{
    const bool outputWasOpen = g_hMidiOut.load(std::memory_order_acquire) != nullptr;
    const bool inputWasOpen = g_hMidiIn.load(std::memory_order_acquire) != nullptr;
    // Each device as its list showed it when the sequence read its position:
    // a notice shown between the two opens may let a refill change the lists.
    DeviceIdentity output{{}, -1};
    DeviceIdentity input{{}, -1};
    RunConnectSequence(outputList_, inputList_, [&](bool isOutput, int position) {
        if (isOutput)
            output = IdentityAt(ListedOutputs(outputList_), position);
        else
            input = IdentityAt(ListedInputs(inputList_), position);
    });
    link_.NoteConnect(outputWasOpen, output, inputWasOpen, input);
}

void CDeviceWatch::Disconnect()
{
    link_.Forget();
    RunDisconnectSequence();
}
