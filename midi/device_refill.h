// Fills the router window's lists again after devices came or went, by the
// rules of the first filling but without its notices, which belong to the
// window's set-up alone.
#pragma once

#include <string>
#include <vector>

#include "device_snapshot.h"

class CWnd;
class CComboBox;

// The device names a list shows, by position (the output list's mapper label
// taken off device 0).
std::vector<std::string> ListedOutputs(const CComboBox& outputList);
std::vector<std::string> ListedInputs(const CComboBox& inputList);

// Refills each list whose entries differ from the snapshot. The device chosen
// in a list stays chosen when the snapshot still has it, else position 0.
void RefillDeviceLists(CWnd& routerWindow, CComboBox& outputList, CComboBox& inputList,
                       const DeviceSnapshot& now);
