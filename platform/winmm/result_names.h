// The names of the winmm result codes, for logs and test output.
#pragma once

#include <windows.h>
#include <mmsystem.h>

namespace winmm {

// "MMSYSERR_NOERROR", "MIDIERR_STILLPLAYING", ...; "unknown" for any other value.
const char* ResultName(MMRESULT result);

}  // namespace winmm
