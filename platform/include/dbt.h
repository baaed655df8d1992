// The device-change events of WM_DEVICECHANGE that the program handles,
// declared for the Linux build from the public API documentation.
#pragma once

#include "windef.h"

// A device was added to or removed from the system; the event carries no
// data, so a window compares what it sees before acting on it.
#define DBT_DEVNODES_CHANGED 0x0007
