// The winmm front end's state on Linux: the chosen driver, the device
// snapshots and the open-handle slots, which the output calls (midi_out.cpp)
// and the input calls (midi_in.cpp) share; the driver does the MIDI work
// behind driver.h.
//
// Locks: the services' mutex serialises what the window side changes (the
// driver, snapshots, opening and closing); each input's control mutex
// serialises the calls on that input. Neither is ever held while the
// application is called back, and the MIDI path (midiOutShortMsg,
// midiInAddBuffer, Receive) takes neither.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "deadline_wait.h"
#include "device_names.h"
#include "driver.h"
#include "input_channel.h"
#include "server_return.h"
#include "sounding_notes.h"

namespace winmm {

using OutputProc = void(CALLBACK*)(HMIDIOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

// A handle's value names its slot (low four bits) and the open it came from
// (the rest), so a handle kept after its close is refused, not mistaken for
// a later open of the same slot.
constexpr std::uintptr_t kSlotBits = 4;
static_assert(kMaxOpen < (1u << kSlotBits));

// How long a close or a driver change waits for sends already inside the
// driver; they never block, so only a thread descheduled that long misses it.
constexpr auto kSendDeadline = std::chrono::seconds(2);

struct InputSlot {
    std::atomic<std::uintptr_t> handle{0};
    std::mutex control;
    // Under the services' mutex:
    std::string deviceId;
    // Closed while the application's callback would not return: the handle
    // is gone and the device may be opened again, but the slot and its port
    // stay until the MIDI thread has left the channel.
    bool retiring = false;
    InputChannel channel;

    bool Taken() const { return handle.load() != 0 || retiring; }
};

struct OutputSlot {
    std::atomic<std::uintptr_t> handle{0};
    // midiOutShortMsg calls that may be inside the driver for this slot.
    std::atomic<int> sending{0};
    SoundingNotes notes;
    std::string deviceId;
    UINT number = 0;  // the device number it was opened with
    OutputProc proc = nullptr;
    DWORD_PTR instance = 0;
};

struct Services {
    std::mutex mutex;
    std::unique_ptr<Driver> driver;
    enum class Kind { Jack, Alsa, None } kind = Kind::None;
    // The driver, for the calls that take no lock.
    std::atomic<Driver*> sender{nullptr};
    std::uint64_t undeliveredBefore = 0;  // by the drivers replaced so far
    std::uint64_t overflowsBefore = 0;    // likewise
    std::uint64_t passingClientsBefore = 0;  // likewise
    std::vector<Device> snapshot[2];
    bool snapshotTaken[2] = {false, false};
    // Kept across drivers, so that a unit keeps its number through a
    // server's restart as through a replug.
    TwinNumbers twins[2];
    InputSlot inputs[kMaxOpen];
    OutputSlot outputs[kMaxOpen];
    std::uintptr_t opens = 0;
    ServerReturn serverReturn;

    bool AnythingOpen() const
    {
        for (const InputSlot& slot : inputs)
            if (slot.Taken()) return true;
        for (const OutputSlot& slot : outputs)
            if (slot.handle.load() != 0) return true;
        return false;
    }

    bool SendsInFlight() const
    {
        for (const OutputSlot& slot : outputs)
            if (slot.sending.load() != 0) return true;
        return false;
    }

    // JACK when a server answers, else the ALSA sequencer, else no devices.
    // Asked again at each count while nothing is open and JACK is not in
    // use; an ALSA driver is kept (with its sequencer client) while JACK
    // does not answer. Once the JACK server in use went away, its return is
    // waited for, whatever is used meanwhile.
    void Choose()
    {
        if (driver && ((kind == Kind::Jack && driver->Alive()) || AnythingOpen())) return;
        // jackd's libjack frees every client whose server went away at the
        // next client open in the process: the old client is closed first.
        if (driver && kind == Kind::Jack) Use(MakeNoDeviceDriver(), Kind::None);
        if (auto jack = MakeJackDriver()) return Use(std::move(jack), Kind::Jack);
        if (driver && kind == Kind::Alsa) return;
        if (auto alsa = MakeAlsaDriver()) return Use(std::move(alsa), Kind::Alsa);
        Use(MakeNoDeviceDriver(), Kind::None);
    }

    void Use(std::unique_ptr<Driver> next, Kind nextKind)
    {
        // The driver is replaced only with nothing open, so no send gets past
        // its handle check now; but one that got past it before its close
        // may still be inside the old driver (its close stopped waiting for
        // it). The old driver is destroyed once no send is in flight, and
        // never if one stays: a driver always outlives its users.
        if (nextKind == Kind::Jack) serverReturn.Stop();
        const bool jackLost = driver && kind == Kind::Jack && !driver->Alive();
        sender.store(next.get());
        std::unique_ptr<Driver> old = std::exchange(driver, std::move(next));
        kind = nextKind;
        if (old == nullptr) return;
        undeliveredBefore += old->Undelivered();
        overflowsBefore += old->InputOverflows();
        passingClientsBefore += old->PassingClients();
        if (!WaitUntil([&] { return !SendsInFlight(); }, kSendDeadline)) static_cast<void>(old.release());
        old.reset();
        // Only once the old client is closed: the poll opens clients.
        if (jackLost && nextKind != Kind::Jack) serverReturn.Start();
    }

    // Ends the closes that timed out whose callback has since returned.
    void ReapRetired()
    {
        for (std::size_t slot = 0; slot < kMaxOpen; ++slot) {
            InputSlot& input = inputs[slot];
            if (!input.retiring || !input.channel.Idle()) continue;
            driver->CloseInput(slot);
            input.deviceId.clear();
            input.retiring = false;
        }
    }

    std::vector<Device>& Snapshot(Direction direction)
    {
        const auto index = static_cast<std::size_t>(direction);
        if (!snapshotTaken[index]) Take(direction);
        return snapshot[index];
    }

    UINT Take(Direction direction)
    {
        if (driver) ReapRetired();
        Choose();
        const auto index = static_cast<std::size_t>(direction);
        snapshot[index] = driver->List(direction);
        twins[index].Number(snapshot[index]);
        snapshotTaken[index] = true;
        return static_cast<UINT>(snapshot[index].size());
    }

    // The snapshot entry for a device number, or null when out of range.
    const Device* Find(Direction direction, UINT_PTR number)
    {
        std::vector<Device>& devices = Snapshot(direction);
        // For outputs, -1 is the mapper: the first output.
        if (direction == Direction::Output && number == MIDI_MAPPER) number = 0;
        return number < devices.size() ? &devices[number] : nullptr;
    }

    std::uintptr_t NewHandle(std::size_t slot) { return (++opens << kSlotBits) | (slot + 1); }
};

// The one set of services of the process.
Services& TheServices();

// The slot a handle value names, whether or not it is open; kMaxOpen for
// a value that names none.
inline std::size_t SlotIndex(std::uintptr_t value)
{
    const std::size_t slot = (value & ((1u << kSlotBits) - 1)) - 1;
    return value == 0 || slot >= kMaxOpen ? kMaxOpen : slot;
}

template <typename Slots>
std::size_t SlotOf(Slots& slots, std::uintptr_t value)
{
    const std::size_t slot = SlotIndex(value);
    if (slot == kMaxOpen || slots[slot].handle.load(std::memory_order_acquire) != value) return kMaxOpen;
    return slot;
}

template <typename Slots>
bool DeviceOpen(const Slots& slots, const std::string& id)
{
    for (const auto& slot : slots)
        if (slot.handle.load() != 0 && slot.deviceId == id) return true;
    return false;
}

// Checks the callback kind of an open. Window, thread and event
// notifications need a message loop this layer does not have.
MMRESULT CheckFlags(DWORD flags, DWORD allowed, DWORD_PTR callback);

// Fills a capability record from the snapshot. A caller may pass a shorter
// record; it gets the part that fits.
template <typename Caps, typename Extra>
MMRESULT GetCaps(Direction direction, UINT_PTR deviceId, Caps* caps, UINT capsSize, Extra extra)
{
    if (caps == nullptr || capsSize == 0) return MMSYSERR_INVALPARAM;
    Services& services = TheServices();
    std::lock_guard lock(services.mutex);
    const Device* device = services.Find(direction, deviceId);
    if (device == nullptr) return MMSYSERR_BADDEVICEID;
    Caps record{};
    record.wMid = 0xFFFF;  // no registered manufacturer
    record.wPid = 0xFFFF;
    record.vDriverVersion = 0x0100;
    std::strncpy(record.szPname, device->name.c_str(), MAXPNAMELEN - 1);
    extra(record);
    std::memcpy(caps, &record, std::min<std::size_t>(capsSize, sizeof record));
    return MMSYSERR_NOERROR;
}

}  // namespace winmm
