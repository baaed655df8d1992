// Drives the routing core through the real MIDI services and a private
// JACK server: test clients as child processes, device numbers by name.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "jack_server.h"

namespace e2e {

// The device number of the output or input whose name is given, after a
// fresh count; -1 until it shows up (waits up to twenty seconds).
int WaitForOutput(const std::string& name);
int WaitForInput(const std::string& name);

// Starts a tool from the build on the test server.
bool StartTool(testjack::ChildProcess& process, const char* tool, const std::string& client,
               const std::vector<std::string>& arguments);

// The hex bytes of a monitor line ("1234 90 3C 64" gives "90 3C 64").
std::vector<std::string> MonitorBytes(const std::vector<std::string>& lines);

}  // namespace e2e
