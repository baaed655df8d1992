// Waiting on a condition with a deadline, for tests that wait on another
// thread or process: never on a sleep being long enough.
#pragma once

#include <chrono>
#include <thread>

namespace testwait {

// Polls until the condition holds; false after the timeout.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace testwait
