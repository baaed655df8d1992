/*
 * Turns the system's MIDI devices into plain name vectors and converts between positions,
 * identities and list text. An identity that IdentityAt takes from one set of names is looked up
 * by PositionOf in a later one. OutputName undoes OutputEntry for device 0.
 */
#include "device_snapshot.h"

#include <windows.h>
#include <mmsystem.h>

#include "winapi_layout.h"

DeviceSnapshot ReadDeviceSnapshot()
{
    const UINT outputCount = midiOutGetNumDevs();
    const UINT inputCount = midiInGetNumDevs();
    DeviceSnapshot snapshot;
    // Shared by both loops, so a first input whose query fails gets the last output's name.
    // Pushing even then keeps index and device number equal.
    std::string name;
    for (UINT n = 0; n < outputCount; ++n) {
        MIDIOUTCAPSA caps{};
        if (midiOutGetDevCapsA(n, &caps, sizeof caps) == MMSYSERR_NOERROR) name = NameFromRecord(caps.szPname);
        snapshot.outputs.push_back(name);
    }
    for (UINT n = 0; n < inputCount; ++n) {
        MIDIINCAPSA caps{};
        if (midiInGetDevCapsA(n, &caps, sizeof caps) == MMSYSERR_NOERROR) name = NameFromRecord(caps.szPname);
        snapshot.inputs.push_back(name);
    }
    return snapshot;
}

DeviceIdentity IdentityAt(const std::vector<std::string>& names, int position)
{
    if (position < 0 || position >= static_cast<int>(names.size())) return {{}, -1};
    DeviceIdentity device{names[static_cast<std::size_t>(position)], 0};
    // For names A, B, A, position 2 gives twin 1.
    for (int n = 0; n < position; ++n)
        if (names[static_cast<std::size_t>(n)] == device.name) ++device.twin;
    return device;
}

int PositionOf(const std::vector<std::string>& names, const DeviceIdentity& device)
{
    if (device.twin < 0) return -1;
    int seen = 0;
    // The count rises only on a name match: twin 1 in A, B, A gives 2, but in A, B gives -1.
    for (std::size_t n = 0; n < names.size(); ++n)
        if (names[n] == device.name && seen++ == device.twin) return static_cast<int>(n);
    return -1;
}

namespace {
const std::string kMapperOpen = "Midi Mapper (";
const std::string kMapperClose = ")";
}  // namespace

std::string OutputEntry(int deviceNumber, const std::string& name)
{
    return deviceNumber == 0 ? kMapperOpen + name + kMapperClose : name;
}

std::vector<std::string> OutputEntries(const DeviceSnapshot& snapshot)
{
    std::vector<std::string> entries;
    for (std::size_t n = 0; n < snapshot.outputs.size(); ++n)
        entries.push_back(OutputEntry(static_cast<int>(n), snapshot.outputs[n]));
    return entries;
}

std::string OutputName(int deviceNumber, const std::string& entry)
{
    // "Midi Mapper (Synth)" has 19 characters; less 13 and 1, the 5 of "Synth" remain.
    const bool labelled = deviceNumber == 0 && entry.size() >= kMapperOpen.size() + kMapperClose.size() &&
                          entry.starts_with(kMapperOpen) && entry.ends_with(kMapperClose);
    return labelled ? entry.substr(kMapperOpen.size(), entry.size() - kMapperOpen.size() - kMapperClose.size())
                    : entry;
}
