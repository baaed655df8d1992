// Names in the device lists: what a user knows a port by, short enough for a
// capability record, and different for every entry of one list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver.h"

namespace winmm {

// Cuts a name to what a capability record holds, never inside a UTF-8
// character.
std::string CapsName(const std::string& name);

// A "client:port" name as a list shows it: the port's name alone where it
// already begins with the client's ("Keystation 49:Keystation 49 MIDI 1"
// gives "Keystation 49 MIDI 1", as hardware ports are named), else as it is.
std::string ShownName(std::string_view name);

// Cuts every name to what a capability record holds and numbers a name that
// an earlier entry already has as Windows numbers identical devices:
// "Name", "2- Name", "3- Name".
void NumberRepeatedNames(std::vector<Device>& devices);

}  // namespace winmm
