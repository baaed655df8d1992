// The notes an output has sounding: set by a note-on, cleared by its
// note-off, per channel and key, so that closing or resetting the output
// can release each one. Tracked on the send path: atomic bits, no
// allocation, no lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace winmm {

class SoundingNotes {
public:
    // Any thread: notes a message that went out.
    void Track(const std::uint8_t* bytes, std::size_t count) noexcept
    {
        if (count != 3) return;
        const std::uint8_t kind = bytes[0] & 0xF0;
        if (kind != 0x80 && kind != 0x90) return;
        std::atomic<std::uint64_t>& word = keys_[bytes[0] & 0x0F][bytes[1] >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (bytes[1] & 0x3F);
        // A note-on with velocity 0 is a note-off.
        if (kind == 0x90 && bytes[2] != 0)
            word.fetch_or(bit, std::memory_order_relaxed);
        else
            word.fetch_and(~bit, std::memory_order_relaxed);
    }

    // Hands a note-off (velocity 0) for every sounding note to send(bytes,
    // count), channel by channel, key by key, and forgets them.
    template <typename Send>
    void Release(Send send) noexcept
    {
        for (std::uint8_t channel = 0; channel < 16; ++channel) {
            for (std::uint8_t half = 0; half < 2; ++half) {
                std::uint64_t bits = keys_[channel][half].exchange(0, std::memory_order_relaxed);
                for (std::uint8_t key = 0; bits != 0; ++key, bits >>= 1) {
                    if (!(bits & 1)) continue;
                    const std::uint8_t off[3] = {static_cast<std::uint8_t>(0x80 | channel),
                                                 static_cast<std::uint8_t>(half * 64 + key), 0};
                    send(off, std::size_t{3});
                }
            }
        }
    }

    void Forget() noexcept
    {
        for (auto& channel : keys_)
            for (auto& word : channel) word.store(0, std::memory_order_relaxed);
    }

private:
    std::atomic<std::uint64_t> keys_[16][2]{};
};

}  // namespace winmm
