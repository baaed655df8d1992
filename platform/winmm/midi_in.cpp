// The winmm input calls: midiIn* over the open-handle slots, the input
// channels and the driver.
#include "services.h"

namespace winmm {

namespace {

std::size_t FreeInputSlot(const InputSlot (&slots)[kMaxOpen])
{
    for (std::size_t slot = 0; slot < kMaxOpen; ++slot)
        if (!slots[slot].Taken()) return slot;
    return kMaxOpen;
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

}  // namespace

}  // namespace winmm

using namespace winmm;

extern "C" {

MMRESULT WINAPI midiInGetDevCapsA(UINT_PTR deviceId, LPMIDIINCAPSA caps, UINT capsSize)
{
    return GetCaps(Direction::Input, deviceId, caps, capsSize, [](MIDIINCAPSA&) {});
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
