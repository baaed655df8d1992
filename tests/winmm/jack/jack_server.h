// A private JACK server for the tests, so tests never touch a server someone
// else runs: jackd with the dummy backend, or, when ROUTER_TEST_SERVER is
// "pipewire", a headless PipeWire daemon in a runtime folder of its own. The
// tests then run on PipeWire's libjack, which ctest puts first on the
// library path as pw-jack does. Either runs 256 frames per cycle at 48 kHz,
// unless a test asks for another size before a start.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "wait_until.h"

namespace testjack {

enum class ServerKind { Jackd, PipeWire };

// The kind ROUTER_TEST_SERVER asks for (jackd when unset).
ServerKind TestServerKind();

class JackServer {
public:
    explicit JackServer(ServerKind kind);
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // Starts the server and waits until it answers; false if it does not.
    // A server that ends at once is started again, up to `attempts` starts
    // in all; each that ended is logged (to stderr and in Log()) with its
    // exit code and what it printed.
    bool Start(const std::string& name, int attempts = 3);
    // Stops it by its process id; Start brings it back under the same name.
    void Stop();
    // The frames per cycle of the next start (jackd's -p, PipeWire's quantum).
    void SetFramesPerCycle(unsigned frames) { frames_ = frames; }
    const std::string& Name() const { return name_; }
    ServerKind Kind() const { return kind_; }
    // PipeWire: the private runtime folder (XDG_RUNTIME_DIR) clients use.
    const std::string& RuntimeFolder() const { return runtime_; }
    // What the server printed, for a failure message, and why a start
    // that did not answer was given up.
    std::string Log() const { return ended_ + process_.Output() + process_.Errors() + unanswered_; }

private:
    bool StartJackd();
    bool StartPipeWire();

    ServerKind kind_;
    std::string name_;
    std::string runtime_;
    std::string unanswered_;
    std::string ended_;  // the starts that ended at once, each with what it printed
    unsigned frames_ = 256;
    ChildProcess process_;
};

// The test process's own server, named router-test-<pid>, started on first
// use and stopped when the tests end. Clients that name no server find it:
// JACK_DEFAULT_SERVER names it for jackd's libjack, PIPEWIRE_REMOTE and
// PIPEWIRE_RUNTIME_DIR for PipeWire's.
JackServer& TestServer();
// Stops it if it was started; the tests' main calls this at the end.
void StopTestServer();

using testwait::WaitUntil;

// Waits until a port of this name exists on the test server, asking JACK
// directly (not through the MIDI services, whose snapshot it leaves alone).
bool WaitForPort(const std::string& name);

// The ports linked with a port of the test server, asking JACK directly.
std::vector<std::string> ConnectionsOf(const std::string& port);

// Where the build put the JACK test tools.
std::string ToolPath(const char* name);
// Where it put midi-bridge-ports; empty where PipeWire's headers were missing.
std::string BridgeToolPath();

}  // namespace testjack
