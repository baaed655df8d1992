// Device numbers by name, as the router window finds them: a fresh count,
// then the capability records, until the name shows up.
#pragma once

#include <string>

namespace testdevices {

// The device number of the output or input whose name is given, after a
// fresh count; -1 until it shows up (waits up to twenty seconds).
int WaitForOutput(const std::string& name);
int WaitForInput(const std::string& name);

}  // namespace testdevices
