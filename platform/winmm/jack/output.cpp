// JACK output: sends straight into the port buffer from inside the process
// callback, through the ring from anywhere else.
#include <jack/midiport.h>

#include <algorithm>

#include "jack_driver.h"

namespace winmm {

namespace {

// Set only on a process thread while its cycle runs: which driver's cycle,
// and the frame of the input event being handled.
thread_local const void* t_cycleOwner = nullptr;
thread_local jack_nframes_t t_cycleFrame = 0;

}  // namespace

void SetCycleFrame(jack_nframes_t frame) noexcept
{
    t_cycleFrame = frame;
}

MMRESULT JackDriver::OpenOutput(std::size_t slot, const Device& device)
{
    OutputPort& output = outputs_[slot];
    // What a timed-out close left is emptied by the next cycle, the ring's
    // one consumer then; a cycle still held by the application's callback
    // keeps the slot busy.
    if (output.staleLeft.load() && !WaitFor([&] { return !output.staleLeft.load(); })) return MMSYSERR_ALLOCATED;
    // Nothing queued before this open may go out on it. No cycle drains a
    // closed port's ring: this thread is its consumer until the link is made.
    DiscardQueued(output);
    return OpenLink(output, device, slot, false);
}

void JackDriver::CloseOutput(std::size_t slot)
{
    CloseLink(outputs_[slot], &outputs_[slot]);
}

void JackDriver::BeginOutputs(jack_nframes_t frames) noexcept
{
    t_cycleOwner = this;
    t_cycleFrame = 0;
    for (OutputPort& output : outputs_) {
        output.cycleBuffer = nullptr;
        if (output.staleLeft.load()) {
            DiscardQueued(output);
            output.staleLeft.store(false);
        }
        jack_port_t* port = output.port.load();
        if (port == nullptr) continue;
        void* buffer = jack_port_get_buffer(port, frames);
        if (buffer == nullptr) continue;
        // Every cycle, closing or not: JACK leaves the last cycle's events.
        jack_midi_clear_buffer(buffer);
        output.lastFrame = 0;
        output.cycleEvents = 0;
        const bool closing = output.closing.load();
        std::size_t written = 0;
        if (closing && output.givenUp.load()) {
            DiscardQueued(output);  // the close no longer waits for it to go out
        } else {
            written = Drain(output, buffer);
        }
        output.behindRing = output.ring.HasFront();
        if (!closing) {
            output.cycleBuffer = buffer;
        } else if (written == 0 && !output.behindRing) {
            output.drainedCycles.fetch_add(1);
        }
    }
}

std::size_t JackDriver::Drain(OutputPort& output, void* buffer) noexcept
{
    std::size_t written = 0;
    for (std::size_t n = 0; n < MessageRing::kCapacity && output.cycleEvents < eventsPerCycle_; ++n) {
        const QueuedMessage* message = output.ring.Front();
        if (message == nullptr) break;
        if (jack_midi_event_write(buffer, 0, message->bytes, message->count) == 0) {
            ++written;
            ++output.cycleEvents;
        } else if (written > 0) {
            break;  // full: the rest goes next cycle
        } else {
            undelivered_.fetch_add(1);  // not even an empty buffer takes it
        }
        output.ring.Pop();
    }
    return written;
}

void JackDriver::EndOutputs() noexcept
{
    for (OutputPort& output : outputs_) output.cycleBuffer = nullptr;
    t_cycleOwner = nullptr;
}

MMRESULT JackDriver::Send(std::size_t slot, const std::uint8_t* bytes, std::size_t count) noexcept
{
    if (!alive_.load(std::memory_order_relaxed)) return MMSYSERR_NODRIVER;
    OutputPort& output = outputs_[slot];
    bool sent = false;
    if (t_cycleOwner == this && output.cycleBuffer != nullptr && !output.behindRing) {
        // Same cycle, same frame as the input that caused it.
        const jack_nframes_t frame = std::max(t_cycleFrame, output.lastFrame);
        sent = output.cycleEvents < eventsPerCycle_ &&
               jack_midi_event_write(output.cycleBuffer, frame, bytes, count) == 0;
        if (sent) {
            output.lastFrame = frame;
            ++output.cycleEvents;
        } else {
            // The buffer is full: this and the rest of the cycle's sends
            // go out at the start of the next cycle, in order.
            output.behindRing = true;
        }
    }
    if (!sent && !output.ring.Push(bytes, count)) {
        undelivered_.fetch_add(1);
        return MIDIERR_NOTREADY;
    }
    return output.lost.load(std::memory_order_relaxed) ? MIDIERR_NODEVICE : MMSYSERR_NOERROR;
}

std::unique_ptr<Driver> MakeJackDriver()
{
    return JackDriver::Create();
}

MMRESULT JackDriver::OutputState(std::size_t slot)
{
    if (!Alive()) return MMSYSERR_NODRIVER;
    return outputs_[slot].lost.load() ? MIDIERR_NODEVICE : MMSYSERR_NOERROR;
}

}  // namespace winmm
