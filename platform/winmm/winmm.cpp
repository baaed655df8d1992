// The winmm MIDI calls on Linux: handle checks, device snapshots and the
// documented result codes; the chosen driver does the MIDI work.
#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "driver.h"
#include "input_channel.h"
#include "short_message.h"

namespace winmm {

namespace {

using OutputProc = void(CALLBACK*)(HMIDIOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

// A handle's value names its slot (low four bits) and the open it came from
// (the rest), so a handle kept after its close is refused, not mistaken for
// a later open of the same slot.
constexpr std::uintptr_t kSlotBits = 4;
static_assert(kMaxOpen < (1u << kSlotBits));

struct InputSlot {
    std::atomic<std::uintptr_t> handle{0};
    std::string deviceId;
    InputChannel channel;
};

struct OutputSlot {
    std::atomic<std::uintptr_t> handle{0};
    std::string deviceId;
    OutputProc proc = nullptr;
    DWORD_PTR instance = 0;
};

struct Services {
    // Serialises the calls of the window thread. The MIDI path
    // (midiOutShortMsg, Receive) never takes it.
    std::mutex mutex;
    std::unique_ptr<Driver> driver;
    enum class Kind { Jack, Alsa, None } kind = Kind::None;
    std::atomic<Driver*> sender{nullptr};
    std::vector<Device> snapshot[2];
    bool snapshotTaken[2] = {false, false};
    InputSlot inputs[kMaxOpen];
    OutputSlot outputs[kMaxOpen];
    std::uintptr_t opens = 0;

    bool AnythingOpen() const
    {
        for (const InputSlot& slot : inputs)
            if (slot.handle.load() != 0) return true;
        for (const OutputSlot& slot : outputs)
            if (slot.handle.load() != 0) return true;
        return false;
    }

    // JACK when a server answers, else the ALSA sequencer, else no devices.
    // Asked again at each count while nothing is open and JACK is not in
    // use; an ALSA driver is kept (with its sequencer client) while JACK
    // does not answer.
    void Choose()
    {
        if (driver && ((kind == Kind::Jack && driver->Alive()) || AnythingOpen())) return;
        if (auto jack = MakeJackDriver()) return Use(std::move(jack), Kind::Jack);
        if (driver && kind == Kind::Alsa) return;
        if (auto alsa = MakeAlsaDriver()) return Use(std::move(alsa), Kind::Alsa);
        Use(MakeNoDeviceDriver(), Kind::None);
    }

    void Use(std::unique_ptr<Driver> chosen, Kind chosenKind)
    {
        sender.store(nullptr);
        driver = std::move(chosen);
        kind = chosenKind;
        sender.store(driver.get(), std::memory_order_release);
    }

    std::vector<Device>& Snapshot(Direction direction)
    {
        const auto index = static_cast<std::size_t>(direction);
        if (!snapshotTaken[index]) Take(direction);
        return snapshot[index];
    }

    UINT Take(Direction direction)
    {
        Choose();
        const auto index = static_cast<std::size_t>(direction);
        snapshot[index] = driver->List(direction);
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

Services& TheServices()
{
    // Never destroyed: the MIDI thread may still run while the process exits.
    static Services* services = new Services;
    return *services;
}

template <typename Slots>
std::size_t SlotOf(Slots& slots, std::uintptr_t value)
{
    const std::size_t slot = (value & ((1u << kSlotBits) - 1)) - 1;
    if (value == 0 || slot >= kMaxOpen || slots[slot].handle.load(std::memory_order_acquire) != value)
        return kMaxOpen;
    return slot;
}

template <typename Slots>
bool DeviceOpen(const Slots& slots, const std::string& id)
{
    for (const auto& slot : slots)
        if (slot.handle.load() != 0 && slot.deviceId == id) return true;
    return false;
}

template <typename Slots>
std::size_t FreeSlot(const Slots& slots)
{
    for (std::size_t slot = 0; slot < kMaxOpen; ++slot)
        if (slots[slot].handle.load() == 0) return slot;
    return kMaxOpen;
}

// Checks the callback kind of an open. Window, thread and event
// notifications need a message loop this layer does not have.
MMRESULT CheckFlags(DWORD flags, DWORD allowed, DWORD_PTR callback)
{
    if (flags & ~(allowed | CALLBACK_TYPEMASK)) return MMSYSERR_INVALFLAG;
    switch (flags & CALLBACK_TYPEMASK) {
    case CALLBACK_NULL:
        return MMSYSERR_NOERROR;
    case CALLBACK_WINDOW:
        return callback == 0 ? MMSYSERR_NOERROR : MMSYSERR_NOTSUPPORTED;
    case CALLBACK_FUNCTION:
        return callback != 0 ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM;
    case CALLBACK_THREAD:
    case CALLBACK_EVENT:
        return MMSYSERR_NOTSUPPORTED;
    default:
        return MMSYSERR_INVALFLAG;
    }
}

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

MMRESULT CheckHeader(LPMIDIHDR header, UINT size)
{
    if (header == nullptr || size < sizeof(MIDIHDR) || header->lpData == nullptr) return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

// Runs a call on an open input, under the services' lock.
template <typename Call>
MMRESULT WithInput(HMIDIIN handle, Call call)
{
    Services& services = TheServices();
    std::lock_guard lock(services.mutex);
    const std::size_t slot = SlotOf(services.inputs, reinterpret_cast<std::uintptr_t>(handle));
    if (slot == kMaxOpen) return MMSYSERR_INVALHANDLE;
    return call(services, slot);
}

}  // namespace

}  // namespace winmm

using namespace winmm;

extern "C" {

UINT WINAPI midiOutGetNumDevs(void)
{
    Services& services = TheServices();
    std::lock_guard lock(services.mutex);
    return services.Take(Direction::Output);
}

UINT WINAPI midiInGetNumDevs(void)
{
    Services& services = TheServices();
    std::lock_guard lock(services.mutex);
    return services.Take(Direction::Input);
}

MMRESULT WINAPI midiOutGetDevCapsA(UINT_PTR deviceId, LPMIDIOUTCAPSA caps, UINT capsSize)
{
    return GetCaps(Direction::Output, deviceId, caps, capsSize, [&](MIDIOUTCAPSA& record) {
        record.wTechnology = deviceId == MIDI_MAPPER ? MOD_MAPPER : MOD_MIDIPORT;
        record.wChannelMask = 0xFFFF;
    });
}

MMRESULT WINAPI midiInGetDevCapsA(UINT_PTR deviceId, LPMIDIINCAPSA caps, UINT capsSize)
{
    return GetCaps(Direction::Input, deviceId, caps, capsSize, [](MIDIINCAPSA&) {});
}

MMRESULT WINAPI midiOutOpen(LPHMIDIOUT handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
{
    if (handle == nullptr) return MMSYSERR_INVALPARAM;
    *handle = nullptr;
    if (const MMRESULT result = CheckFlags(flags, 0, callback)) return result;
    Services& services = TheServices();
    std::lock_guard lock(services.mutex);
    const Device* device = services.Find(Direction::Output, deviceId);
    if (device == nullptr) return MMSYSERR_BADDEVICEID;
    if (DeviceOpen(services.outputs, device->id)) return MMSYSERR_ALLOCATED;
    const std::size_t slot = FreeSlot(services.outputs);
    if (slot == kMaxOpen) return MMSYSERR_NOMEM;
    if (const MMRESULT result = services.driver->OpenOutput(slot, *device)) return result;

    OutputSlot& output = services.outputs[slot];
    output.deviceId = device->id;
    output.proc = (flags & CALLBACK_TYPEMASK) == CALLBACK_FUNCTION ? reinterpret_cast<OutputProc>(callback) : nullptr;
    output.instance = instance;
    const std::uintptr_t value = services.NewHandle(slot);
    output.handle.store(value, std::memory_order_release);
    *handle = reinterpret_cast<HMIDIOUT>(value);
    if (output.proc) output.proc(*handle, MOM_OPEN, instance, 0, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutShortMsg(HMIDIOUT handle, DWORD message)
{
    // The MIDI path: no lock, no allocation.
    Services& services = TheServices();
    const std::size_t slot = SlotOf(services.outputs, reinterpret_cast<std::uintptr_t>(handle));
    if (slot == kMaxOpen) return MMSYSERR_INVALHANDLE;
    std::uint8_t bytes[3];
    const std::size_t count = Unpack(message, bytes);
    if (count == 0) return MMSYSERR_INVALPARAM;
    return services.sender.load(std::memory_order_acquire)->Send(slot, bytes, count);
}

MMRESULT WINAPI midiOutReset(HMIDIOUT handle)
{
    Services& services = TheServices();
    std::lock_guard lock(services.mutex);
    const std::size_t slot = SlotOf(services.outputs, reinterpret_cast<std::uintptr_t>(handle));
    if (slot == kMaxOpen) return MMSYSERR_INVALHANDLE;
    // All notes off, on every channel.
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(0xB0 | channel), 123, 0};
        if (const MMRESULT result = services.driver->Send(slot, bytes, 3)) return result;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutClose(HMIDIOUT handle)
{
    Services& services = TheServices();
    std::lock_guard lock(services.mutex);
    const std::size_t slot = SlotOf(services.outputs, reinterpret_cast<std::uintptr_t>(handle));
    if (slot == kMaxOpen) return MMSYSERR_INVALHANDLE;
    OutputSlot& output = services.outputs[slot];
    output.handle.store(0, std::memory_order_release);
    services.driver->CloseOutput(slot);
    if (output.proc) output.proc(handle, MOM_CLOSE, output.instance, 0, 0);
    output.deviceId.clear();
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiInOpen(LPHMIDIIN handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
{
    if (handle == nullptr) return MMSYSERR_INVALPARAM;
    *handle = nullptr;
    if (const MMRESULT result = CheckFlags(flags, MIDI_IO_STATUS, callback)) return result;
    Services& services = TheServices();
    std::lock_guard lock(services.mutex);
    // Inputs have no mapper: -1 is out of range like any other number.
    const Device* device = deviceId == MIDI_MAPPER ? nullptr : services.Find(Direction::Input, deviceId);
    if (device == nullptr) return MMSYSERR_BADDEVICEID;
    if (DeviceOpen(services.inputs, device->id)) return MMSYSERR_ALLOCATED;
    const std::size_t slot = FreeSlot(services.inputs);
    if (slot == kMaxOpen) return MMSYSERR_NOMEM;

    InputSlot& input = services.inputs[slot];
    const std::uintptr_t value = services.NewHandle(slot);
    const auto opened = reinterpret_cast<HMIDIIN>(value);
    const MIDIINPROC proc =
        (flags & CALLBACK_TYPEMASK) == CALLBACK_FUNCTION ? reinterpret_cast<MIDIINPROC>(callback) : nullptr;
    input.channel.Open(opened, proc, instance);
    if (const MMRESULT result = services.driver->OpenInput(slot, *device, input.channel)) return result;
    input.deviceId = device->id;
    input.handle.store(value, std::memory_order_release);
    *handle = opened;
    input.channel.Notify(MIM_OPEN);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiInPrepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT headerSize)
{
    return WithInput(handle, [&](Services&, std::size_t) {
        if (const MMRESULT result = CheckHeader(header, headerSize)) return result;
        header->dwFlags |= MHDR_PREPARED;
        return MMRESULT{MMSYSERR_NOERROR};
    });
}

MMRESULT WINAPI midiInUnprepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT headerSize)
{
    return WithInput(handle, [&](Services&, std::size_t) {
        if (const MMRESULT result = CheckHeader(header, headerSize)) return result;
        if (header->dwFlags & MHDR_INQUEUE) return MMRESULT{MIDIERR_STILLPLAYING};
        header->dwFlags &= ~MHDR_PREPARED;
        return MMRESULT{MMSYSERR_NOERROR};
    });
}

MMRESULT WINAPI midiInAddBuffer(HMIDIIN handle, LPMIDIHDR header, UINT headerSize)
{
    return WithInput(handle, [&](Services& services, std::size_t slot) {
        if (const MMRESULT result = CheckHeader(header, headerSize)) return result;
        if (header->dwBufferLength == 0) return MMRESULT{MMSYSERR_INVALPARAM};
        if (!(header->dwFlags & MHDR_PREPARED)) return MMRESULT{MIDIERR_UNPREPARED};
        if (header->dwFlags & MHDR_INQUEUE) return MMRESULT{MIDIERR_STILLPLAYING};
        return services.inputs[slot].channel.AddBuffer(header);
    });
}

MMRESULT WINAPI midiInStart(HMIDIIN handle)
{
    return WithInput(handle, [](Services& services, std::size_t slot) {
        if (const MMRESULT result = services.driver->InputState(slot)) return result;
        services.inputs[slot].channel.Start();
        return MMRESULT{MMSYSERR_NOERROR};
    });
}

MMRESULT WINAPI midiInStop(HMIDIIN handle)
{
    return WithInput(handle, [](Services& services, std::size_t slot) {
        return services.inputs[slot].channel.Stop() ? MMRESULT{MMSYSERR_NOERROR} : MMRESULT{MMSYSERR_HANDLEBUSY};
    });
}

MMRESULT WINAPI midiInReset(HMIDIIN handle)
{
    return WithInput(handle, [](Services& services, std::size_t slot) {
        return services.inputs[slot].channel.Reset() ? MMRESULT{MMSYSERR_NOERROR} : MMRESULT{MMSYSERR_HANDLEBUSY};
    });
}

MMRESULT WINAPI midiInClose(HMIDIIN handle)
{
    return WithInput(handle, [](Services& services, std::size_t slot) {
        InputSlot& input = services.inputs[slot];
        if (input.channel.HasQueuedBuffers()) return MMRESULT{MIDIERR_STILLPLAYING};
        // Stopped first, so the MIDI thread is out of the channel before the
        // driver drops the port that feeds it.
        if (!input.channel.Stop()) return MMRESULT{MMSYSERR_HANDLEBUSY};
        input.handle.store(0, std::memory_order_release);
        services.driver->CloseInput(slot);
        input.channel.Notify(MIM_CLOSE);
        input.deviceId.clear();
        return MMRESULT{MMSYSERR_NOERROR};
    });
}

}  // extern "C"
