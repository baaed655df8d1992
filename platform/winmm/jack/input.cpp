// JACK input: the process callback, where input becomes the application's
// callbacks on the process thread.
#include <jack/midiport.h>

#include "input_channel.h"
#include "jack_driver.h"

namespace winmm {

MMRESULT JackDriver::OpenInput(std::size_t slot, const Device& device, InputChannel& channel)
{
    // Set before the link opens, because Process uses the channel unchecked once it sees the
    // slot's port.
    inputs_[slot].channel = &channel;
    return OpenLink(inputs_[slot], device, slot, true);
}

void JackDriver::CloseInput(std::size_t slot)
{
    CloseLink(inputs_[slot]);
}

MMRESULT JackDriver::InputState(std::size_t slot)
{
    if (!Alive()) return MMSYSERR_NODRIVER;
    InputPort& input = inputs_[slot];
    // A failed watch stays recorded in lost, which nothing here clears again.
    if (!input.watched.load() && !WatchOnceLive(input)) input.lost.store(true);
    return input.lost.load() ? MIDIERR_NODEVICE : MMSYSERR_NOERROR;
}

void JackDriver::Process(jack_nframes_t frames) noexcept
{
    // Raised before any port is loaded and lowered after the last use: once a port is cleared, a
    // zero here means no cycle still holds it.
    busy_.fetch_add(1);
    cycles_.fetch_add(1, std::memory_order_relaxed);
    BeginOutputs(frames);
    const std::uint64_t cycleStart = NowMicros();
    for (InputPort& input : inputs_) {
        jack_port_t* port = input.port.load();
        if (port == nullptr) continue;
        void* buffer = jack_port_get_buffer(port, frames);
        const std::uint32_t count = jack_midi_get_event_count(buffer);
        for (std::uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0) continue;
            SetCycleFrame(event.time);
            // The event's frame offset is added to the cycle's start: at 20.8 microseconds a
            // frame, frame 48 adds 998, the fraction dropped.
            input.channel->ReceiveEvent(event.buffer, event.size,
                                        cycleStart + static_cast<std::uint64_t>(event.time * microsPerFrame_));
        }
    }
    EndOutputs();
    busy_.fetch_sub(1);
}

}  // namespace winmm
