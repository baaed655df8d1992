#include "device_lists.h"

#include <afxwin.h>

#include "device_snapshot.h"

namespace {

void Fill(CWnd& routerWindow, CComboBox& list, const std::vector<std::string>& entries)
{
    if (entries.empty()) return;  // an empty list has nothing to select
    for (std::size_t n = 0; n < entries.size(); ++n) list.InsertString(static_cast<int>(n), entries[n].c_str());
    list.SetCurSel(0);
    routerWindow.Invalidate(FALSE);
}

}  // namespace

void FillDeviceLists(CWnd& routerWindow, CComboBox& outputList, CComboBox& inputList)
{
    // Both lists are filled from one snapshot before any notice is shown:
    // a notice's message loop delivers device changes, and their refill
    // must find the lists whole, not have the set-up add stale entries
    // after it.
    const DeviceSnapshot now = ReadDeviceSnapshot();
    Fill(routerWindow, outputList, OutputEntries(now));
    Fill(routerWindow, inputList, now.inputs);

    if (now.outputs.empty())
        routerWindow.MessageBox("There are no midi outputs. Check your midi interface and try again.",
                                "No Midi Outputs Detected", MB_ICONWARNING);
    if (now.inputs.empty())
        routerWindow.MessageBox("There are no midi inputs. Check your midi interface and try again.",
                                "No Midi Inputs Detected", MB_ICONWARNING);
}
