// The drop-down part of a combo box, as Windows reports it: CBN_DROPDOWN
// when it opens, CBN_CLOSEUP when it closes, CB_GETDROPPEDSTATE meanwhile.
#pragma once

#include <windows.h>

#include <functional>

class QComboBox;

namespace user32 {

// Calls notify with CBN_DROPDOWN or CBN_CLOSEUP, from the event loop once the
// list has finished opening or closing (however it closed: a choice, Esc, a
// click elsewhere).
void WatchDropDown(QComboBox& combo, std::function<void(WORD code)> notify);

bool DroppedDown(QComboBox& combo);

}  // namespace user32
