// A private JACK server for the tests: the dummy backend under a name of
// its own, so tests never touch a server someone else runs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "wait_until.h"

namespace testjack {

class JackServer {
public:
    // Starts jackd and waits until it answers; false if it does not.
    bool Start(const std::string& name, unsigned periodFrames = 256);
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

using testwait::WaitUntil;

// Waits until a port of this name exists on the test server, asking JACK
// directly (not through the MIDI services, whose snapshot it leaves alone).
bool WaitForPort(const std::string& name);

// Where the build put the JACK test tools.
std::string ToolPath(const char* name);

}  // namespace testjack
