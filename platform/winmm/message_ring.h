// A bounded lock-free queue of short messages: any number of threads push,
// one thread (the MIDI thread) pops. Fixed storage, no allocation; a full
// ring refuses the message instead of waiting.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace winmm {

struct QueuedMessage {
    std::uint8_t bytes[3];
    std::uint8_t count;
};

class MessageRing {
public:
    static constexpr std::size_t kCapacity = 1024;  // a power of two

    MessageRing()
    {
        for (std::size_t i = 0; i < kCapacity; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
    }

    bool Push(const std::uint8_t* bytes, std::size_t count) noexcept
    {
        // Each cell's sequence says whose turn it is: equal to the position
        // when free for that push, one past it when filled for the pop.
        std::size_t position = enqueue_.load(std::memory_order_relaxed);
        Cell* cell;
        for (;;) {
            cell = &cells_[position & (kCapacity - 1)];
            const std::size_t sequence = cell->sequence.load(std::memory_order_acquire);
            const auto lag = static_cast<std::intptr_t>(sequence - position);
            if (lag == 0) {
                if (enqueue_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) break;
            } else if (lag < 0) {
                return false;  // full
            } else {
                position = enqueue_.load(std::memory_order_relaxed);
            }
        }
        for (std::size_t i = 0; i < count && i < 3; ++i) cell->message.bytes[i] = bytes[i];
        cell->message.count = static_cast<std::uint8_t>(count);
        cell->sequence.store(position + 1, std::memory_order_release);
        return true;
    }

    // The consuming thread only.
    bool Pop(QueuedMessage& message) noexcept
    {
        Cell& cell = cells_[dequeue_ & (kCapacity - 1)];
        if (cell.sequence.load(std::memory_order_acquire) != dequeue_ + 1) return false;
        message = cell.message;
        cell.sequence.store(dequeue_ + kCapacity, std::memory_order_release);
        ++dequeue_;
        return true;
    }

private:
    struct Cell {
        std::atomic<std::size_t> sequence;
        QueuedMessage message;
    };
    Cell cells_[kCapacity];
    alignas(64) std::atomic<std::size_t> enqueue_{0};
    alignas(64) std::size_t dequeue_ = 0;
};

}  // namespace winmm
