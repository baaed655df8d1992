// Names in the device lists: what a user knows a port by, short enough for a
// capability record, and different for every entry of one list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver.h"

namespace winmm {

// Cuts a name to what a capability record holds (or to fewer bytes), never
// inside a UTF-8 character.
std::string CapsName(const std::string& name, std::size_t most = MAXPNAMELEN - 1);

// A name without the blanks some ports pad it with at the end.
std::string TrimmedName(const std::string& name);

// A "client:port" name as a list shows it: the port's name alone where it
// already begins with the client's ("Keystation 49:Keystation 49 MIDI 1"
// gives "Keystation 49 MIDI 1", as hardware ports are named), else as it is.
std::string ShownName(std::string_view name);

// Cuts every name to what a capability record holds (with no blank left at
// the end) and numbers a name that
// an earlier entry already shows as Windows numbers identical devices:
// "Name", "2- Name", "3- Name"; the next number where that too is taken.
void NumberRepeatedNames(std::vector<Device>& devices);

}  // namespace winmm
