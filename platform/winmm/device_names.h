// Names in the device lists: what a user knows a port by, short enough for a
// capability record, and different for every entry of one list.
#pragma once

#include <map>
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

// Names the devices of one direction as Windows names identical devices,
// "Name", "2- Name", "3- Name", with each name cut to what a capability
// record holds (no blank left at the end), and every entry different.
// A number belongs to the unit, not to its place: a unit keeps its number
// while it is present, whatever its twins do, and gets it back when it
// returns; a newcomer takes the lowest number no present twin holds.
class TwinNumbers {
public:
    // Renames `devices`, one whole snapshot of the direction, in place.
    void Number(std::vector<Device>& devices);

private:
    struct Known {
        std::string unit;
        std::string id;
        int number = 0;
        bool present = false;
    };
    // Units met so far, by the cut name they share; departed ones are
    // remembered until their number goes to another unit.
    std::map<std::string, std::vector<Known>> known_;
};

}  // namespace winmm
