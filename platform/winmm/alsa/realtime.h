// Real-time scheduling for the MIDI reader thread, where the system allows
// it, so that a busy machine does not keep input waiting.
#pragma once

namespace winmm::alsa {

// SCHED_FIFO at a moderate priority: above every ordinary process, below
// what JACK (10 and up) and PipeWire (its data threads) use for audio.
inline constexpr int kReaderPriority = 5;
// The reader thread's name.
inline constexpr const char* kReaderName = "midi-in";

// Asks real-time scheduling for the calling thread only, through the
// process's RLIMIT_RTPRIO (raising its soft limit up to the hard one) or
// the CAP_SYS_NICE capability; children do not inherit it. False when
// neither allows it: the thread then runs as before.
bool RaiseToRealtime(int priority) noexcept;

}  // namespace winmm::alsa
