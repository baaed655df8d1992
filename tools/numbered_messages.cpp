/*
 * Packs a number into a three-byte MIDI message and back: the remainder by 5 picks the kind, the
 * quotient fills channel and data bytes.
 */
#include "numbered_messages.h"

#include <algorithm>
#include <iterator>

namespace numbered {

namespace {
constexpr std::uint8_t kKinds[5] = {0x80, 0x90, 0xA0, 0xB0, 0xE0};
}  // namespace

void Encode(std::uint32_t number, std::uint8_t (&bytes)[3])
{
    number %= kSpace;
    const std::uint32_t rest = number / 5;
    bytes[0] = static_cast<std::uint8_t>(kKinds[number % 5] | (rest / 16384 % 16));
    bytes[1] = static_cast<std::uint8_t>(rest >> 7 & 0x7F);
    bytes[2] = static_cast<std::uint8_t>(rest & 0x7F);
}

// Reverses Encode: 7 became A0 00 01, so rest 1 and kind index 2 give 1 * 5 + 2 = 7.
std::int64_t Decode(const std::uint8_t* bytes, std::size_t count)
{
    if (count != 3 || bytes[1] > 0x7F || bytes[2] > 0x7F) return -1;
    const std::uint8_t* kind = std::find(std::begin(kKinds), std::end(kKinds), bytes[0] & 0xF0);
    if (kind == std::end(kKinds)) return -1;
    const std::int64_t rest = (bytes[0] & 0x0F) * 16384 + (bytes[1] << 7) + bytes[2];
    return rest * 5 + (kind - kKinds);
}

}  // namespace numbered
