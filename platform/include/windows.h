// Our own declarations of the Windows API subset used by the program, for the
// Linux build. The Windows build uses the toolchain's real headers instead.
#pragma once

#include "windef.h"
#include "winbase.h"
#include "winuser.h"
