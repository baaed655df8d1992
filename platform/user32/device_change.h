// MIDI ports that come and go, told to the top-level windows as Windows
// tells them: WM_DEVICECHANGE with DBT_DEVNODES_CHANGED.
#pragma once

namespace user32 {

// Window thread, before the first window is set up; later calls do nothing.
// From then on each report of the MIDI services (any thread) leads to one
// WM_DEVICECHANGE for every top-level window, on the window thread; reports
// that come while one is pending are folded into it.
void WatchDeviceChanges();

}  // namespace user32
