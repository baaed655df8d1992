// Receive errors reported by the input procedure. The MIDI thread only
// records them; a notice thread of their own shows them one at a time, in
// order, so the MIDI thread never waits for a person to press OK.
#pragma once

#include <cstdint>

enum class ReceiveError : std::uint8_t {
    ShortMessage,  // MIM_ERROR
    LongMessage,   // MIM_LONGERROR
    MoreData,      // MIM_MOREDATA
};

// MIDI thread: records one notice; never allocates, locks or blocks.
// A notice that does not fit the bounded queue is counted and dropped.
void PostReceiveNotice(ReceiveError error) noexcept;

// Window thread: starts the notice thread once; later calls do nothing.
void StartReceiveNoticeThread();

// Notices dropped so far because the queue was full.
std::uint32_t ReceiveNoticesDropped() noexcept;

// How many notices the queue holds while one is on screen.
inline constexpr unsigned kReceiveNoticeCapacity = 64;
