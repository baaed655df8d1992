// The winmm MIDI calls on Linux: handle checks, device snapshots and the
// documented result codes; the chosen driver does the MIDI work.
//
// Locks: the services' mutex serialises what the window side changes (the
// driver, snapshots, opening and closing); each input's control mutex
// serialises the calls on that input. Neither is ever held while the
// application is called back, and the MIDI path (midiOutShortMsg,
// midiInAddBuffer, Receive) takes neither.
#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "delivery.h"
#include "driver.h"
#include "input_channel.h"
#include "short_message.h"
#include "sounding_notes.h"

namespace winmm {

namespace {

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

template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::steady_clock::duration timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

struct Services {
    std::mutex mutex;
    std::unique_ptr<Driver> driver;
    enum class Kind { Jack, Alsa, None } kind = Kind::None;
    // The driver, for the calls that take no lock.
    std::atomic<Driver*> sender{nullptr};
    std::uint64_t undeliveredBefore = 0;  // by the drivers replaced so far
    std::uint64_t overflowsBefore = 0;    // likewise
    std::vector<Device> snapshot[2];
    bool snapshotTaken[2] = {false, false};
    InputSlot inputs[kMaxOpen];
    OutputSlot outputs[kMaxOpen];
    std::uintptr_t opens = 0;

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
    // does not answer.
    void Choose()
    {
        if (driver && ((kind == Kind::Jack && driver->Alive()) || AnythingOpen())) return;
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
        sender.store(next.get());
        std::unique_ptr<Driver> old = std::exchange(driver, std::move(next));
        kind = nextKind;
        if (old == nullptr) return;
        undeliveredBefore += old->Undelivered();
        overflowsBefore += old->InputOverflows();
        if (!WaitUntil([&] { return !SendsInFlight(); }, kSendDeadline)) static_cast<void>(old.release());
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

// The slot a handle value names, whether or not it is open; kMaxOpen for
// a value that names none.
std::size_t SlotIndex(std::uintptr_t value)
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

std::size_t FreeInputSlot(const InputSlot (&slots)[kMaxOpen])
{
    for (std::size_t slot = 0; slot < kMaxOpen; ++slot)
        if (!slots[slot].Taken()) return slot;
    return kMaxOpen;
}

std::size_t FreeOutputSlot(const OutputSlot (&slots)[kMaxOpen])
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

// Runs a call on an open input under that input's control mutex, then makes
// the callbacks it owes the application with no lock held.
template <typename Call>
MMRESULT WithInput(HMIDIIN handle, Call call)
{
    Services& services = TheServices();
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    const std::size_t slot = SlotIndex(value);
    if (slot == kMaxOpen) return MMSYSERR_INVALHANDLE;
    InputSlot& input = services.inputs[slot];
    InputChannel::Owed owed;
    MMRESULT result;
    {
        std::lock_guard lock(input.control);
        if (input.handle.load() != value) return MMSYSERR_INVALHANDLE;
        result = call(services, input, slot, owed);
    }
    owed.Deliver();
    return result;
}

// The header calls touch only the application's header and the channel's
// lock-free queue: no lock, so a callback on the MIDI thread may make them
// while the window thread waits in a stop or close.
template <typename Call>
MMRESULT WithInputHeader(HMIDIIN handle, LPMIDIHDR header, UINT headerSize, Call call)
{
    Services& services = TheServices();
    const std::size_t slot = SlotOf(services.inputs, reinterpret_cast<std::uintptr_t>(handle));
    if (slot == kMaxOpen) return MMSYSERR_INVALHANDLE;
    if (const MMRESULT result = CheckHeader(header, headerSize)) return result;
    return call(services.inputs[slot]);
}

// Sends a note-off for every note still sounding through the output.
MMRESULT ReleaseNotes(Services& services, std::size_t slot)
{
    MMRESULT first = MMSYSERR_NOERROR;
    services.outputs[slot].notes.Release([&](const std::uint8_t* bytes, std::size_t count) {
        const MMRESULT result = services.driver->Send(slot, bytes, count);
        if (first == MMSYSERR_NOERROR) first = result;
    });
    return first;
}

}  // namespace

std::uint64_t UndeliveredMessages()
{
    Services& services = TheServices();
    std::lock_guard lock(services.mutex);
    return services.undeliveredBefore + (services.driver ? services.driver->Undelivered() : 0);
}

std::uint64_t InputOverflows()
{
    Services& services = TheServices();
    std::lock_guard lock(services.mutex);
    return services.overflowsBefore + (services.driver ? services.driver->InputOverflows() : 0);
}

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
    const OutputProc proc =
        (flags & CALLBACK_TYPEMASK) == CALLBACK_FUNCTION ? reinterpret_cast<OutputProc>(callback) : nullptr;
    Services& services = TheServices();
    HMIDIOUT opened;
    {
        std::lock_guard lock(services.mutex);
        const Device* device = services.Find(Direction::Output, deviceId);
        if (device == nullptr) return MMSYSERR_BADDEVICEID;
        if (DeviceOpen(services.outputs, device->id)) return MMSYSERR_ALLOCATED;
        const std::size_t slot = FreeOutputSlot(services.outputs);
        if (slot == kMaxOpen) return MMSYSERR_NOMEM;
        if (const MMRESULT result = services.driver->OpenOutput(slot, *device)) return result;

        OutputSlot& output = services.outputs[slot];
        output.deviceId = device->id;
        output.number = deviceId;
        output.proc = proc;
        output.instance = instance;
        output.notes.Forget();
        const std::uintptr_t value = services.NewHandle(slot);
        output.handle.store(value, std::memory_order_release);
        opened = reinterpret_cast<HMIDIOUT>(value);
    }
    *handle = opened;
    if (proc) proc(opened, MOM_OPEN, instance, 0, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutShortMsg(HMIDIOUT handle, DWORD message)
{
    // The MIDI path: no lock, no allocation.
    Services& services = TheServices();
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    const std::size_t slot = SlotIndex(value);
    if (slot == kMaxOpen) return MMSYSERR_INVALHANDLE;
    OutputSlot& output = services.outputs[slot];
    // Counted before the handle is checked, so that a close, and the end of
    // a driver, wait for every send they may have let through.
    output.sending.fetch_add(1);
    MMRESULT result = MMSYSERR_INVALHANDLE;
    if (output.handle.load() == value) {
        std::uint8_t bytes[3];
        const std::size_t count = Unpack(message, bytes);
        result = count == 0 ? MMRESULT{MMSYSERR_INVALPARAM}
                            : services.sender.load(std::memory_order_acquire)->Send(slot, bytes, count);
        if (result == MMSYSERR_NOERROR) output.notes.Track(bytes, count);
    }
    output.sending.fetch_sub(1);
    return result;
}

MMRESULT WINAPI midiOutReset(HMIDIOUT handle)
{
    Services& services = TheServices();
    std::lock_guard lock(services.mutex);
    const std::size_t slot = SlotOf(services.outputs, reinterpret_cast<std::uintptr_t>(handle));
    if (slot == kMaxOpen) return MMSYSERR_INVALHANDLE;
    MMRESULT first = ReleaseNotes(services, slot);
    // All notes off, on every channel, for what a synth holds from before.
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(0xB0 | channel), 123, 0};
        const MMRESULT result = services.driver->Send(slot, bytes, 3);
        if (first == MMSYSERR_NOERROR) first = result;
    }
    return first;
}

MMRESULT WINAPI midiOutGetID(HMIDIOUT handle, UINT* deviceId)
{
    Services& services = TheServices();
    std::lock_guard lock(services.mutex);
    const std::size_t slot = SlotOf(services.outputs, reinterpret_cast<std::uintptr_t>(handle));
    if (slot == kMaxOpen) return MMSYSERR_INVALHANDLE;
    if (deviceId == nullptr) return MMSYSERR_INVALPARAM;
    // A handle whose device went away, or whose link was cut, is reported
    // as such even when the device is back: it no longer reaches it.
    if (const MMRESULT result = services.driver->OutputState(slot)) return result;
    *deviceId = services.outputs[slot].number;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutClose(HMIDIOUT handle)
{
    Services& services = TheServices();
    OutputProc proc;
    DWORD_PTR instance;
    {
        std::lock_guard lock(services.mutex);
        const std::size_t slot = SlotOf(services.outputs, reinterpret_cast<std::uintptr_t>(handle));
        if (slot == kMaxOpen) return MMSYSERR_INVALHANDLE;
        OutputSlot& output = services.outputs[slot];
        output.handle.store(0);
        // Every note-on that went out is tracked before the note-offs go.
        WaitUntil([&] { return output.sending.load() == 0; }, kSendDeadline);
        ReleaseNotes(services, slot);
        services.driver->CloseOutput(slot);
        proc = std::exchange(output.proc, nullptr);
        instance = output.instance;
        output.deviceId.clear();
    }
    if (proc) proc(handle, MOM_CLOSE, instance, 0, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiInOpen(LPHMIDIIN handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
{
    if (handle == nullptr) return MMSYSERR_INVALPARAM;
    *handle = nullptr;
    if (const MMRESULT result = CheckFlags(flags, MIDI_IO_STATUS, callback)) return result;
    const MIDIINPROC proc =
        (flags & CALLBACK_TYPEMASK) == CALLBACK_FUNCTION ? reinterpret_cast<MIDIINPROC>(callback) : nullptr;
    Services& services = TheServices();
    HMIDIIN opened;
    InputChannel::Owed owed;
    {
        std::lock_guard lock(services.mutex);
        if (services.driver) services.ReapRetired();
        // Inputs have no mapper: -1 is out of range like any other number.
        const Device* device = deviceId == MIDI_MAPPER ? nullptr : services.Find(Direction::Input, deviceId);
        if (device == nullptr) return MMSYSERR_BADDEVICEID;
        if (DeviceOpen(services.inputs, device->id)) return MMSYSERR_ALLOCATED;
        const std::size_t slot = FreeInputSlot(services.inputs);
        if (slot == kMaxOpen) return MMSYSERR_NOMEM;

        InputSlot& input = services.inputs[slot];
        const std::uintptr_t value = services.NewHandle(slot);
        opened = reinterpret_cast<HMIDIIN>(value);
        input.channel.Open(opened, proc, instance, (flags & MIDI_IO_STATUS) != 0);
        if (const MMRESULT result = services.driver->OpenInput(slot, *device, input.channel)) return result;
        input.deviceId = device->id;
        input.handle.store(value, std::memory_order_release);
        input.channel.Owe(MIM_OPEN, owed);
    }
    *handle = opened;
    owed.Deliver();
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiInPrepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT headerSize)
{
    return WithInputHeader(handle, header, headerSize, [&](InputSlot&) {
        header->dwFlags |= MHDR_PREPARED;
        return MMRESULT{MMSYSERR_NOERROR};
    });
}

MMRESULT WINAPI midiInUnprepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT headerSize)
{
    return WithInputHeader(handle, header, headerSize, [&](InputSlot&) {
        if (header->dwFlags & MHDR_INQUEUE) return MMRESULT{MIDIERR_STILLPLAYING};
        header->dwFlags &= ~MHDR_PREPARED;
        return MMRESULT{MMSYSERR_NOERROR};
    });
}

MMRESULT WINAPI midiInAddBuffer(HMIDIIN handle, LPMIDIHDR header, UINT headerSize)
{
    return WithInputHeader(handle, header, headerSize, [&](InputSlot& input) {
        if (header->dwBufferLength == 0) return MMRESULT{MMSYSERR_INVALPARAM};
        if (!(header->dwFlags & MHDR_PREPARED)) return MMRESULT{MIDIERR_UNPREPARED};
        if (header->dwFlags & MHDR_INQUEUE) return MMRESULT{MIDIERR_STILLPLAYING};
        return input.channel.AddBuffer(header);
    });
}

MMRESULT WINAPI midiInStart(HMIDIIN handle)
{
    return WithInput(handle, [](Services& services, InputSlot& input, std::size_t slot, InputChannel::Owed& owed) {
        // Started before the driver is asked, which may wait for the link to
        // carry input: nothing it carries from then on is dropped.
        const bool wasStarted = input.channel.Started();
        input.channel.Start();
        MMRESULT result;
        {
            std::lock_guard lock(services.mutex);
            result = services.driver->InputState(slot);
        }
        if (result != MMSYSERR_NOERROR && !wasStarted) input.channel.Stop(owed);
        return result;
    });
}

MMRESULT WINAPI midiInStop(HMIDIIN handle)
{
    return WithInput(handle, [](Services&, InputSlot& input, std::size_t, InputChannel::Owed& owed) {
        return input.channel.Stop(owed) ? MMRESULT{MMSYSERR_NOERROR} : MMRESULT{MMSYSERR_HANDLEBUSY};
    });
}

MMRESULT WINAPI midiInReset(HMIDIIN handle)
{
    return WithInput(handle, [](Services&, InputSlot& input, std::size_t, InputChannel::Owed& owed) {
        return input.channel.Reset(owed) ? MMRESULT{MMSYSERR_NOERROR} : MMRESULT{MMSYSERR_HANDLEBUSY};
    });
}

MMRESULT WINAPI midiInClose(HMIDIIN handle)
{
    return WithInput(handle, [](Services& services, InputSlot& input, std::size_t slot, InputChannel::Owed& owed) {
        if (input.channel.HasQueuedBuffers()) return MMRESULT{MIDIERR_STILLPLAYING};
        // Stopped first, so the MIDI thread is out of the channel before the
        // driver drops the port that feeds it.
        const bool stopped = input.channel.Stop(owed);
        std::lock_guard lock(services.mutex);
        input.handle.store(0, std::memory_order_release);
        if (!stopped) {
            // The application's callback has not returned: the handle is
            // closed all the same, the port goes once the callback returns.
            input.retiring = true;
            return MMRESULT{MMSYSERR_HANDLEBUSY};
        }
        services.driver->CloseInput(slot);
        input.deviceId.clear();
        input.channel.Owe(MIM_CLOSE, owed);
        return MMRESULT{MMSYSERR_NOERROR};
    });
}

}  // extern "C"
