// The MIDI devices as the system lists them at one moment, by device
// number, and a device found again in a later snapshot by its name.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

struct DeviceSnapshot {
    // Device names by device number. A device whose capability query failed
    // shows the name read just before it, as the lists have always shown it.
    std::vector<std::string> outputs;
    std::vector<std::string> inputs;
};

// A capability record's name, read no further than the record holds even if
// a driver left it unterminated.
template <std::size_t N>
std::string NameFromRecord(const CHAR (&name)[N])
{
    return std::string(name, strnlen(name, N));
}

// Counts first, then every capability record, outputs before inputs.
DeviceSnapshot ReadDeviceSnapshot();

// A device as the user knows it: its name and, among devices of that same
// name, its place in device-number order.
struct DeviceIdentity {
    std::string name;
    int twin = 0;
};

// The identity of the device at a position; twin -1 for a position out of
// range, which no snapshot holds.
DeviceIdentity IdentityAt(const std::vector<std::string>& names, int position);

// The position of a device in a snapshot's names, or -1 when it is not there.
int PositionOf(const std::vector<std::string>& names, const DeviceIdentity& device);

// The text of an output list entry: device 0 carries the mapper label.
std::string OutputEntry(int deviceNumber, const std::string& name);
// The output list's entries for a snapshot, by device number.
std::vector<std::string> OutputEntries(const DeviceSnapshot& snapshot);
// The device name an output list entry shows: the label taken off again.
std::string OutputName(int deviceNumber, const std::string& entry);
