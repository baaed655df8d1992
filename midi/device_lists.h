// Fills the router window's two drop-down lists with the MIDI outputs and
// inputs. The position of an entry is the device number of its device, so a
// list's current position can be handed straight to the open calls.
#pragma once

class CWnd;
class CComboBox;

// Run once while the router window is set up. A missing kind of device is
// reported with a warning owned by the router window; the other list is
// filled all the same.
void FillDeviceLists(CWnd& routerWindow, CComboBox& outputList, CComboBox& inputList);
