#include "device_lists.h"

#include <afxwin.h>
#include <mmsystem.h>

#include "device_snapshot.h"
#include "winapi_layout.h"

namespace {

void ShowListFilled(CWnd& routerWindow, CComboBox& list)
{
    list.SetCurSel(0);
    routerWindow.Invalidate(FALSE);
}

}  // namespace

void FillDeviceLists(CWnd& routerWindow, CComboBox& outputList, CComboBox& inputList)
{
    const UINT outputCount = midiOutGetNumDevs();
    const UINT inputCount = midiInGetNumDevs();

    // The most recent name read, from either kind of device. A failed query
    // still gets an entry, so later positions keep matching device numbers.
    CString name;

    if (outputCount == 0) {
        routerWindow.MessageBox("There are no midi outputs. Check your midi interface and try again.",
                                "No Midi Outputs Detected", MB_ICONWARNING);
    } else {
        for (UINT n = 0; n < outputCount; ++n) {
            MIDIOUTCAPSA caps{};
            if (midiOutGetDevCapsA(n, &caps, sizeof caps) == MMSYSERR_NOERROR) name = NameFromRecord(caps.szPname).c_str();
            // Device 0 is the first output the system lists, labelled as the mapper.
            const CString entry = OutputEntry(static_cast<int>(n), static_cast<LPCTSTR>(name)).c_str();
            outputList.InsertString(static_cast<int>(n), entry);
        }
        ShowListFilled(routerWindow, outputList);
    }

    if (inputCount == 0) {
        routerWindow.MessageBox("There are no midi inputs. Check your midi interface and try again.",
                                "No Midi Inputs Detected", MB_ICONWARNING);
    } else {
        for (UINT n = 0; n < inputCount; ++n) {
            MIDIINCAPSA caps{};
            if (midiInGetDevCapsA(n, &caps, sizeof caps) == MMSYSERR_NOERROR) name = NameFromRecord(caps.szPname).c_str();
            inputList.InsertString(static_cast<int>(n), name);
        }
        ShowListFilled(routerWindow, inputList);
    }
}
