// Messages that carry a number, to follow each one through a link: loss,
// order, the cycle it arrives in. Poly pressure, controller and pitch bend
// take turns; the rest of the number goes into the channel and the two data
// bytes. Never a note: a link that closes releases the notes it sent, and
// those note-offs must never pass for numbers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace numbered {

inline constexpr std::uint8_t kKinds[3] = {0xA0, 0xB0, 0xE0};
// How many numbers fit before they repeat.
inline constexpr std::uint32_t kSpace = 3u * 16 * 16384;

constexpr std::array<std::uint8_t, 3> Encode(std::uint32_t number)
{
    number %= kSpace;
    const std::uint32_t rest = number / 3;
    return {static_cast<std::uint8_t>(kKinds[number % 3] | rest >> 14), static_cast<std::uint8_t>(rest >> 7 & 0x7F),
            static_cast<std::uint8_t>(rest & 0x7F)};
}

// The same packed as winmm packs a short message: first byte lowest.
constexpr std::uint32_t EncodePacked(std::uint32_t number)
{
    const std::array<std::uint8_t, 3> bytes = Encode(number);
    return bytes[0] | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16;
}

// The number back, or -1 for a message that is no numbered one.
constexpr std::int64_t Decode(const std::uint8_t* bytes, std::size_t count)
{
    if (count != 3 || bytes[1] > 0x7F || bytes[2] > 0x7F) return -1;
    for (std::int64_t kind = 0; kind < 3; ++kind)
        if ((bytes[0] & 0xF0) == kKinds[kind])
            return ((bytes[0] & 0x0F) * 16384 + (bytes[1] << 7) + bytes[2]) * 3 + kind;
    return -1;
}

constexpr std::int64_t DecodePacked(std::uint32_t packed)
{
    if (packed >> 24 != 0) return -1;
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(packed), static_cast<std::uint8_t>(packed >> 8),
                                   static_cast<std::uint8_t>(packed >> 16)};
    return Decode(bytes, 3);
}

static_assert(DecodePacked(EncodePacked(kSpace - 1)) == kSpace - 1);
static_assert(DecodePacked(0x00403C90) == -1 && DecodePacked(0x00003C80) == -1, "a note is never a number");

// Where the i-th of k messages of a cycle of `frames` frames goes: spread
// evenly over the cycle, in order.
inline std::uint32_t Offset(std::uint32_t i, std::uint32_t k, std::uint32_t frames)
{
    return static_cast<std::uint32_t>(std::uint64_t{i} * frames / k);
}

}  // namespace numbered
