// RealtimeKit, the desktop's broker of real-time scheduling: over D-Bus on
// the system bus, for a user with no real-time limit of their own.
#pragma once

namespace winmm::alsa {

// Asks RealtimeKit to run the calling thread SCHED_FIFO at `priority` (or
// the most it grants, if lower). It grants only to a process whose
// RLIMIT_RTTIME is at most its own maximum: the limit is lowered to that
// first, and put back if the answer is no. Blocks for at most a second.
// False when there is no system bus, no RealtimeKit on it, or a refusal.
bool AskRealtimeKit(int priority) noexcept;

}  // namespace winmm::alsa
