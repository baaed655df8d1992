// MIDI bytes as the tests write and read them: messages as hex text
// ("90 3C 64"), and a byte stream read back as a receiver reads it. For the
// tests that talk to raw MIDI devices, in the test guest and beside the
// Windows program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace miditext {

using Bytes = std::vector<std::uint8_t>;

inline std::string Text(const Bytes& message)
{
    std::string text;
    for (std::uint8_t byte : message) {
        char hex[4];
        std::snprintf(hex, sizeof hex, text.empty() ? "%02X" : " %02X", byte);
        text += hex;
    }
    return text;
}

// "90 3C 64" as bytes.
inline Bytes Hex(const std::string& text)
{
    Bytes bytes;
    std::istringstream in(text);
    unsigned value;
    while (in >> std::hex >> value) bytes.push_back(static_cast<std::uint8_t>(value));
    return bytes;
}

// Data bytes that follow a status byte.
inline std::size_t DataLength(std::uint8_t status)
{
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0: return 1;
    case 0xF0: return status == 0xF1 || status == 0xF3 ? 1 : status == 0xF2 ? 2 : 0;
    default: return 2;
    }
}

// The complete messages in a byte stream as text ("90 3C 64", "F8",
// "F0 ... F7"), running status written out, real-time bytes as messages of
// their own (also inside another message), a data byte with no status as
// "stray XX". A message not complete yet is left for a later read.
inline std::vector<std::string> Messages(const Bytes& bytes)
{
    std::vector<std::string> messages;
    Bytes current;
    std::uint8_t running = 0;
    bool sysex = false;
    for (std::uint8_t byte : bytes) {
        if (byte >= 0xF8) {
            messages.push_back(Text({byte}));
            continue;
        }
        if (sysex) {
            current.push_back(byte);
            if (byte == 0xF7) {
                messages.push_back(Text(current));
                current.clear();
                sysex = false;
            }
            continue;
        }
        if (byte & 0x80) {
            current = {byte};
            running = byte < 0xF0 ? byte : 0;
            sysex = byte == 0xF0;
        } else {
            if (current.empty() && running == 0) {
                messages.push_back("stray " + Text({byte}));
                continue;
            }
            if (current.empty()) current = {running};
            current.push_back(byte);
        }
        if (!sysex && !current.empty() && current.size() == DataLength(current[0]) + 1) {
            messages.push_back(Text(current));
            current.clear();
        }
    }
    return messages;
}

}  // namespace miditext
