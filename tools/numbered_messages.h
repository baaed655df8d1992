// Messages that carry a number, to follow each one through a link: loss,
// order, the cycle and frame it arrives in. Note off, note on, poly
// pressure, controller and pitch bend take turns; the rest of the number
// goes into the channel and the two data bytes. So every fifth message is a
// note-on, and every 640th a note-on with velocity 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace numbered {

// How many numbers fit before they repeat.
inline constexpr std::uint32_t kSpace = 5u * 16 * 16384;

void Encode(std::uint32_t number, std::uint8_t (&bytes)[3]);
// The number back, or -1 for a message that is no numbered one.
std::int64_t Decode(const std::uint8_t* bytes, std::size_t count);

// Where the i-th of k messages of a cycle of `frames` frames goes: spread
// evenly over the cycle, in order.
inline std::uint32_t Offset(std::uint32_t i, std::uint32_t k, std::uint32_t frames)
{
    return static_cast<std::uint32_t>(std::uint64_t{i} * frames / k);
}

}  // namespace numbered
