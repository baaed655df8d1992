// How the Linux MIDI services tell the window layer that MIDI ports came or
// went, without either layer including the other: the window layer sets a
// listener, the MIDI services report. Windows has no need of it: there the
// system itself sends WM_DEVICECHANGE.
#pragma once

#include <atomic>

namespace device_change {

// Called from the MIDI services' own threads, the MIDI thread included: it
// must not allocate, lock or block.
using Listener = void (*)() noexcept;

// One slot for the whole process (an inline function's static is one object).
inline std::atomic<Listener>& ListenerSlot()
{
    static std::atomic<Listener> slot{nullptr};
    return slot;
}

inline void SetListener(Listener listener)
{
    ListenerSlot().store(listener);
}

// A port appeared, went or was renamed; nothing happens while no listener is set.
inline void Report() noexcept
{
    if (Listener listener = ListenerSlot().load()) listener();
}

}  // namespace device_change
static_assert(std::atomic<device_change::Listener>::is_always_lock_free);
