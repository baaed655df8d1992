// What the JACK test tools share: argument parsing, the client, stopping on
// a signal, one-line errors.
#pragma once

#include <jack/jack.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

// Prints "<tool>: <message>" on stderr; returns the exit code for a failure.
int Fail(const char* tool, const std::string& message);

// "90 3C 64" or "903C64" to bytes; false on anything but hex byte pairs.
bool ParseHexBytes(const std::string& text, std::vector<std::uint8_t>& bytes);
bool ParseUnsigned(const std::string& text, unsigned long& value);

// Opens a client without starting a server and without libjack's chatter.
// An empty server name means the default server. On failure, error says why.
jack_client_t* OpenClient(const std::string& server, const std::string& client, std::string& error);

// After this, Stopping() turns true on SIGINT or SIGTERM.
void CatchStopSignals();
bool Stopping();
// Stopping() also turns true when the server goes away; then ServerGone() too.
void StopOnShutdown(jack_client_t* client);
bool ServerGone();

// "<frame> 90 3C 64"
std::string FormatEvent(std::uint32_t frame, const std::uint8_t* bytes, std::size_t count);

}  // namespace tool
