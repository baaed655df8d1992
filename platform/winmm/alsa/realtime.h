// Real-time scheduling for the MIDI reader thread, where the system allows
// it, so that a busy machine does not keep input waiting.
#pragma once

#include <cstdint>

namespace winmm::alsa {

// SCHED_FIFO at a moderate priority: above every ordinary process, below
// what JACK (10 and up) and PipeWire (its data threads) use for audio.
inline constexpr int kReaderPriority = 5;
// The reader thread's name.
inline constexpr const char* kReaderName = "midi-in";

// Asks real-time scheduling for the calling thread only: through the
// process's RLIMIT_RTPRIO (raising its soft limit up to the hard one) or
// the CAP_SYS_NICE capability, else through RealtimeKit on a desktop;
// children do not inherit it. False when nothing allows it: the thread then
// runs as before.
bool RaiseToRealtime(int priority) noexcept;

// Under RLIMIT_RTTIME (which RealtimeKit demands) the kernel kills a process
// whose real-time thread runs that long without sleeping, as a reader
// flooded with input may. The reader calls Pace() after each batch: once it
// has run a quarter of the limit without sleeping, it sleeps a moment.
// Within a batch it calls PaceSoon() after each event: a batch of slow
// callbacks may run past the limit by itself.
class RealtimePacer {
public:
    // Reads the limit; with none, Pace() does nothing.
    RealtimePacer() noexcept;
    void Pace() noexcept;
    // Cheap enough for every event: reads the coarse clock, and paces only
    // once an eighth of the limit has passed since it last looked.
    void PaceSoon() noexcept;

private:
    std::uint64_t budgetMicros_ = 0;
    std::uint64_t lookedAtMicros_ = 0;  // coarse clock
    long sleepsSeen_ = -1;
    std::uint64_t awakeSinceMicros_ = 0;  // the thread's CPU time at its latest sleep seen
};

}  // namespace winmm::alsa
