// A private JACK server for the tests: the dummy backend under a name of
// its own, so tests never touch a server someone else runs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "child_process.h"

namespace testjack {

class JackServer {
public:
    JackServer() = default;
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;
    ~JackServer() { Stop(); }

    // Starts jackd and waits until it answers; false if it does not.
    bool Start(const std::string& name, unsigned periodFrames = 256);
    // Ends jackd, with the time it needs to leave JACK's registry.
    void Stop();
    const std::string& Name() const { return name_; }

private:
    std::string name_;
    ChildProcess jackd_;
};

// The test process's own server, named router-test-<pid>, started on first
// use (JACK_DEFAULT_SERVER then names it) and stopped when the tests end.
JackServer& TestServer();
// Stops it if it was started; the tests' main calls this at the end.
void StopTestServer();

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

// Waits until a port of this name exists on the test server, asking JACK
// directly (not through the MIDI services, whose snapshot it leaves alone).
bool WaitForPort(const std::string& name);

// Where the build put the JACK test tools.
std::string ToolPath(const char* name);

}  // namespace testjack
