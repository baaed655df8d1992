// Packed short messages: status in bits 0-7, data bytes above, as winmm
// packs them. Shared by both drivers and the tools.
#pragma once

#include <cstddef>
#include <cstdint>

namespace winmm {

// Length in bytes of a message that starts with this status byte; 0 for a
// byte that cannot start a short message (data, SysEx, EOX, undefined).
constexpr std::size_t ShortMessageLength(std::uint8_t status)
{
    if (status < 0x80) return 0;
    if (status < 0xC0) return 3;  // note off/on, poly pressure, controller
    if (status < 0xE0) return 2;  // program change, channel pressure
    if (status < 0xF0) return 3;  // pitch bend
    switch (status) {
    case 0xF1: return 2;  // MTC quarter frame
    case 0xF2: return 3;  // song position
    case 0xF3: return 2;  // song select
    case 0xF6: return 1;  // tune request
    case 0xF8: case 0xFA: case 0xFB: case 0xFC: case 0xFE: case 0xFF: return 1;  // real time
    default: return 0;    // F0, F4, F5, F7, F9, FD
    }
}

constexpr bool IsRealTime(std::uint8_t byte) { return byte >= 0xF8; }

constexpr std::uint32_t Pack(const std::uint8_t* bytes, std::size_t count)
{
    std::uint32_t packed = 0;
    for (std::size_t i = 0; i < count && i < 4; ++i) packed |= std::uint32_t{bytes[i]} << (8 * i);
    return packed;
}

// Unpacks a message for sending: its length, or 0 when the packed value is
// not one complete message (unknown status, data byte with the top bit set).
constexpr std::size_t Unpack(std::uint32_t packed, std::uint8_t (&bytes)[3])
{
    const std::size_t length = ShortMessageLength(static_cast<std::uint8_t>(packed));
    for (std::size_t i = 0; i < 3; ++i) bytes[i] = static_cast<std::uint8_t>(packed >> (8 * i));
    for (std::size_t i = 1; i < length; ++i)
        if (bytes[i] & 0x80) return 0;
    return length;
}

}  // namespace winmm
