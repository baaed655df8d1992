// The winmm output calls: midiOut* over the open-handle slots and the driver.
#include "services.h"

#include "short_message.h"

namespace winmm {

namespace {

std::size_t FreeOutputSlot(const OutputSlot (&slots)[kMaxOpen])
{
    for (std::size_t slot = 0; slot < kMaxOpen; ++slot)
        if (slots[slot].handle.load() == 0) return slot;
    return kMaxOpen;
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

}  // namespace winmm

using namespace winmm;

extern "C" {

MMRESULT WINAPI midiOutGetDevCapsA(UINT_PTR deviceId, LPMIDIOUTCAPSA caps, UINT capsSize)
{
    return GetCaps(Direction::Output, deviceId, caps, capsSize, [&](MIDIOUTCAPSA& record) {
        record.wTechnology = deviceId == MIDI_MAPPER ? MOD_MAPPER : MOD_MIDIPORT;
        record.wChannelMask = 0xFFFF;
    });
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
    // The same release as a close: a note-off for each note still sounding,
    // and nothing else, so a synth hears only what the link left sounding.
    return ReleaseNotes(services, slot);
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

}  // extern "C"
