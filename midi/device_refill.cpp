/*
 * Rebuilds a drop-down list only when its current text differs from what a fresh snapshot would
 * show. The list itself is the record of the earlier state, so its names and choice are read back
 * before it is cleared. The choice is carried over by name and rank among equal names, so it
 * survives a shift in device numbers.
 */
#include "device_refill.h"

#include <afxwin.h>

namespace {

std::vector<std::string> Entries(const CComboBox& list)
{
    std::vector<std::string> entries;
    const int count = list.GetCount();
    for (int n = 0; n < count; ++n) {
        CString text;
        list.GetLBText(n, text);
        entries.emplace_back(static_cast<LPCTSTR>(text));
    }
    return entries;
}

void Refill(CWnd& routerWindow, CComboBox& list, const std::vector<std::string>& shownNames,
            const std::vector<std::string>& names, const std::vector<std::string>& entries)
{
    if (Entries(list) == entries) return;
    // Has to come before ResetContent, which drops the selection. With nothing selected GetCurSel
    // gives -1, no match is found, and position 0 is chosen.
    const DeviceIdentity chosen = IdentityAt(shownNames, list.GetCurSel());
    list.ResetContent();
    for (std::size_t n = 0; n < entries.size(); ++n) list.InsertString(static_cast<int>(n), entries[n].c_str());
    if (!entries.empty()) {  // an empty list has nothing to select
        const int kept = PositionOf(names, chosen);
        list.SetCurSel(kept >= 0 ? kept : 0);
    }
    routerWindow.Invalidate(FALSE);
}

}  // namespace

std::vector<std::string> ListedOutputs(const CComboBox& outputList)
{
    std::vector<std::string> names = Entries(outputList);
    // Snapshot names carry no label, so a labelled name would never match.
    if (!names.empty()) names[0] = OutputName(0, names[0]);
    return names;
}

std::vector<std::string> ListedInputs(const CComboBox& inputList)
{
    return Entries(inputList);
}

void RefillDeviceLists(CWnd& routerWindow, CComboBox& outputList, CComboBox& inputList, const DeviceSnapshot& now)
{
    Refill(routerWindow, outputList, ListedOutputs(outputList), now.outputs, OutputEntries(now));
    Refill(routerWindow, inputList, ListedInputs(inputList), now.inputs, now.inputs);
}
