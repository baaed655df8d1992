// What the JACK test tools share: argument parsing, the client, stopping on
// a signal, one-line errors.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tool {

// The options both tools take.
struct CommonOptions {
    std::string server;  // empty: the default server
    std::string client;
    std::string connect;
    std::string prettyName;  // for the port, as JACK metadata; empty: none
};

// Walks the arguments: --help and the common options here, every other one
// through `own`, which takes argv[i] (moving i past any value) and returns
// "" or what is wrong. Returns -1 to go on, else the exit code to end with
// (0 after --help, 1 after a one-line error).
int ParseArguments(const char* tool, const char* usage, int argc, char** argv, CommonOptions& options,
                   const std::function<std::string(const std::string& arg, int& i)>& own);
// Takes the value after argv[i]; false when there is none.
bool TakeValue(int argc, char** argv, int& i, std::string& value);

// Prints "<tool>: <message>" on stderr; returns the exit code for a failure.
int Fail(const char* tool, const std::string& message);

// "90 3C 64" or "903C64" to bytes; false on anything but hex byte pairs.
bool ParseHexBytes(const std::string& text, std::vector<std::uint8_t>& bytes);
bool ParseUnsigned(const std::string& text, unsigned long& value);

// Opens a client without starting a server and without libjack's chatter;
// on PipeWire with MIDI events passed on as they were sent.
// An empty server name means the default server. On failure, error says why.
jack_client_t* OpenClient(const std::string& server, const std::string& client, std::string& error);

// After this, Stopping() turns true on SIGINT or SIGTERM.
void CatchStopSignals();
bool Stopping();
// Stopping() also turns true when the server goes away; then ServerGone() too.
void StopOnShutdown(jack_client_t* client);
bool ServerGone();

// Starts the client with `process` as its process callback and stopping on
// a signal or shutdown, then registers its one MIDI port `portName` (an
// input when `input`), gives it the pretty name of the options, stores it
// in `port` and connects it to the options' port unless that is empty. On
// failure the client is closed, error says why, and the result is false.
bool StartWithPort(jack_client_t* client, JackProcessCallback process, void* arg, const char* portName,
                   bool input, std::atomic<jack_port_t*>& port, const CommonOptions& options, std::string& error);

// "<frame> 90 3C 64"
std::string FormatEvent(std::uint32_t frame, const std::uint8_t* bytes, std::size_t count);

}  // namespace tool
