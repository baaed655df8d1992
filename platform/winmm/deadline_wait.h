// Waiting, on the window side, for another thread to reach a point (a
// cycle to run, a callback to return, a batch to go out): a condition
// looked at until it holds or a deadline passes. None of it is on the MIDI
// path, which never waits.
#pragma once

#include <chrono>
#include <thread>

namespace winmm {

// True once `condition` holds; false when `timeout` passed first. Between
// looks it sleeps `pause`, or only yields with a pause of 0 (for a
// real-time thread that finishes within microseconds).
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::steady_clock::duration timeout,
               std::chrono::microseconds pause = std::chrono::microseconds(200))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (pause.count() == 0)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(pause);
    }
    return true;
}

}  // namespace winmm
