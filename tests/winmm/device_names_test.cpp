// Names in the device lists: a table of port names as the servers give
// them (jackd, PipeWire's hardware bridge, ALSA) and what the list shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_names.h"

namespace {

struct ShownRow {
    const char* what;
    const char* name;
    const char* shown;
};

const ShownRow kShown[] = {
    {"a JACK client's port", "mon:in", "mon:in"},
    {"PipeWire's alias of a hardware port", "Keystation 49:Keystation 49 MIDI 1", "Keystation 49 MIDI 1"},
    {"an ALSA client and its port", "Midi Through:Midi Through Port-0", "Midi Through Port-0"},
    {"a port named just like its client", "synth:synth", "synth:synth"},
    {"a port that starts like its client but is not", "Key:Board", "Key:Board"},
    {"no client part", "in", "in"},
    {"a colon first", ":in", ":in"},
};

TEST(DeviceNames, HardwarePortsShowThePortNameAlone)
{
    for (const ShownRow& row : kShown) EXPECT_EQ(winmm::ShownName(row.name), row.shown) << row.what;
}

struct ListRow {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::string> shown;
};

const std::string k31 = "0123456789012345678901234567890";

const ListRow kLists[] = {
    {"different names stay", {"mon:in", "Keystation 49 MIDI 1"}, {"mon:in", "Keystation 49 MIDI 1"}},
    {"two identical devices: the second is numbered as Windows numbers it",
     {"Keystation 49 MIDI 1", "Keystation 49 MIDI 1"},
     {"Keystation 49 MIDI 1", "2- Keystation 49 MIDI 1"}},
    {"three, and another device between them",
     {"Keystation 49 MIDI 1", "mon:in", "Keystation 49 MIDI 1", "Keystation 49 MIDI 1"},
     {"Keystation 49 MIDI 1", "mon:in", "2- Keystation 49 MIDI 1", "3- Keystation 49 MIDI 1"}},
    {"cut to 31 characters", {k31 + "X"}, {k31}},
    {"names the same once cut are numbered, the number kept", {k31 + "A", k31 + "B"}, {k31, "2- " + k31.substr(0, 28)}},
    {"a name with accents: bytes counted", {"Sintetizador de guitarra acústica é"}, {"Sintetizador de guitarra acúst"}},
    {"never inside a UTF-8 character", {std::string(30, 'a') + "é"}, {std::string(30, 'a')}},
};

TEST(DeviceNames, EveryEntryOfAListIsDifferentAndFitsTheRecord)
{
    for (const ListRow& row : kLists) {
        std::vector<winmm::Device> devices;
        for (const std::string& name : row.names) devices.push_back({"id:" + name, name});
        winmm::NumberRepeatedNames(devices);
        std::vector<std::string> shown;
        for (const winmm::Device& device : devices) {
            EXPECT_LE(device.name.size(), std::size_t{MAXPNAMELEN - 1}) << row.what;
            shown.push_back(device.name);
        }
        EXPECT_EQ(shown, row.shown) << row.what;
        for (std::size_t i = 0; i < devices.size(); ++i) EXPECT_EQ(devices[i].id, "id:" + row.names[i]) << row.what;
    }
}

}  // namespace
