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

// The part before the colon is dropped only when the port name begins with it and goes on: "Midi
// Through:Midi Through Port-0" loses it, "synth:synth" keeps it although both halves match, and
// "Key:Board" keeps it because "Board" does not begin with "Key". Without a client part there is
// nothing to drop.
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

// The two lists run in parallel: entry n of shown is what entry n of names becomes, and numbering
// never reorders.
struct ListRow {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::string> shown;
};

// Exactly 31 characters, the longest name that fits the capability record with its terminator; one
// more has to be cut.
const std::string k31 = "0123456789012345678901234567890";

// The limit is in bytes and includes the number: "2- " takes 3, which leaves 28 for the name.
// Names are compared after the cut, so k31 + "A" and k31 + "B" collide. An accented letter counts
// as two bytes: "Sintetizador de guitarra acúst" is 30 characters but 31 bytes. After 30 times 'a'
// only one byte is left, so the two-byte "é" is dropped whole.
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
        // Equal names get equal ids here too, so entries alike in every field must still come out
        // with different numbers.
        for (const std::string& name : row.names) devices.push_back({"id:" + name, name, ""});
        // Fresh for each row, as it remembers numbers between calls and an earlier row's twins
        // would otherwise count.
        winmm::TwinNumbers twins;
        twins.Number(devices);
        std::vector<std::string> shown;
        for (const winmm::Device& device : devices) {
            EXPECT_LE(device.name.size(), std::size_t{MAXPNAMELEN - 1}) << row.what;
            shown.push_back(device.name);
        }
        EXPECT_EQ(shown, row.shown) << row.what;
        // Only the name may change: the id still has to lead to the port that the entry was made
        // from.
        for (std::size_t i = 0; i < devices.size(); ++i) EXPECT_EQ(devices[i].id, "id:" + row.names[i]) << row.what;
    }
}

// Twins over time: each step is one snapshot, a device written as
// "Name#unit" (its unit: what the system knows the unit by) and, after '/',
// its port id where that changed (the sequencer gives a replugged client a
// new number); then what the list shows.
struct Step {
    std::vector<std::string> devices;
    std::vector<std::string> shown;
};

struct TwinsRow {
    const char* what;
    std::vector<Step> steps;
};

// Numbers belong to units, not to positions: when "Key#b" is listed first it is still "2- Key". In
// the newcomer row only number 2 is held when c arrives, so c takes 1; when a returns, 1 and 2 are
// both in use and it gets 3. A known port id keeps its number even when the unit text changes, as
// in "Key#b at usb-3/2". In the last row "2- Key" is already shown for b, so the device really
// named that becomes "2- 2- Key".
const TwinsRow kTwins[] = {
    {"the other twin leaves and comes back: ours keeps its number throughout",
     {{{"Key#a", "Key#b"}, {"Key", "2- Key"}}, {{"Key#b"}, {"2- Key"}}, {{"Key#a", "Key#b"}, {"Key", "2- Key"}}}},
    {"the first twin leaves: the second is not renamed; the first gets its own number back",
     {{{"Key#a", "Key#b"}, {"Key", "2- Key"}}, {{"Key#b"}, {"2- Key"}}, {{"Key#b", "Key#a"}, {"2- Key", "Key"}}}},
    {"a newcomer takes the lowest number no present twin holds; the unit it displaced takes the next",
     {{{"Key#a", "Key#b"}, {"Key", "2- Key"}},
      {{"Key#b"}, {"2- Key"}},
      {{"Key#c", "Key#b"}, {"Key", "2- Key"}},
      {{"Key#c", "Key#b", "Key#a"}, {"Key", "2- Key", "3- Key"}}}},
    {"a unit back under a new port id is known by its unit",
     {{{"Key#a/1", "Key#b/2"}, {"Key", "2- Key"}}, {{"Key#b/2"}, {"2- Key"}}, {{"Key#b/2", "Key#a/9"}, {"2- Key", "Key"}}}},
    {"twins alike in every name are told apart by their port while present",
     {{{"Key#s/1", "Key#s/2"}, {"Key", "2- Key"}}, {{"Key#s/2"}, {"2- Key"}}, {{"Key#s/3", "Key#s/2"}, {"Key", "2- Key"}}}},
    {"a port whose unit shows more a moment later keeps its number",
     {{{"Key#a/1", "Key#b/2"}, {"Key", "2- Key"}}, {{"Key#b at usb-3/2"}, {"2- Key"}}}},
    {"other names do not disturb the numbers",
     {{{"Key#a", "Pad#p", "Key#b"}, {"Key", "Pad", "2- Key"}}, {{"Pad#p", "Key#b"}, {"Pad", "2- Key"}}}},
    {"a name that meets a numbered twin's: the later entry takes the next number of its own name",
     {{{"Key#a", "Key#b", "2- Key#z"}, {"Key", "2- Key", "2- 2- Key"}}}},
};

// "Key#a/9" gives id "9", name "Key" and unit "Key#a". Without a slash the id is the unit itself,
// so "Key#a" has "Key#a" for both. Each text needs its '#', which ends the name.
winmm::Device DeviceOf(const std::string& text)
{
    const std::size_t hash = text.find('#');
    const std::size_t slash = text.find('/');
    const std::string unit = text.substr(0, slash);
    return {slash == std::string::npos ? unit : text.substr(slash + 1), text.substr(0, hash), unit};
}

TEST(DeviceNames, ATwinKeepsItsNumberWhileItIsPresentAndGetsItBackWhenItReturns)
{
    for (const TwinsRow& row : kTwins) {
        // Lives through all steps of a row, since what is tested is the memory from one snapshot
        // to the next.
        winmm::TwinNumbers twins;
        for (std::size_t step = 0; step < row.steps.size(); ++step) {
            std::vector<winmm::Device> devices;
            for (const std::string& text : row.steps[step].devices) devices.push_back(DeviceOf(text));
            twins.Number(devices);
            std::vector<std::string> shown;
            for (const winmm::Device& device : devices) shown.push_back(device.name);
            EXPECT_EQ(shown, row.steps[step].shown) << row.what << ", step " << step + 1;
        }
    }
}

TEST(DeviceNames, StrangersThatComeAndGoAreNotAllRemembered)
{
    // Ever new units of one name, each seen once: numbering stays quick and
    // small, and a present unit is never renumbered by them.
    winmm::TwinNumbers twins;
    // Each stranger is gone by the next round, so its number 2 is free again and the next one gets
    // it. If absent units held on to their numbers, the second round would already show "3- Key".
    for (int stranger = 0; stranger < 2000; ++stranger) {
        std::vector<winmm::Device> devices = {{"keep", "Key", "keep"},
                                              {"s" + std::to_string(stranger), "Key", "s" + std::to_string(stranger)}};
        twins.Number(devices);
        ASSERT_EQ(devices[0].name, "Key") << stranger;
        ASSERT_EQ(devices[1].name, "2- Key") << stranger;
    }
}

}  // namespace
