// A bounded lock-free queue: any number of threads push, one thread at a
// time takes from the front. Fixed storage, no allocation; a full queue
// refuses instead of waiting.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace winmm {

template <typename T, std::size_t Capacity>
class BoundedQueue {
    static_assert(Capacity > 0 && (Capacity & (Capacity - 1)) == 0, "a power of two");

public:
    static constexpr std::size_t kCapacity = Capacity;

    BoundedQueue()
    {
        for (std::size_t i = 0; i < Capacity; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
    }

    bool Push(const T& value) noexcept
    {
        // Each cell's sequence says whose turn it is: equal to the position
        // when free for that push, one past it when filled for the consumer.
        std::size_t position = enqueue_.load(std::memory_order_relaxed);
        Cell* cell;
        for (;;) {
            cell = &cells_[position & (Capacity - 1)];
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
        cell->value = value;
        cell->sequence.store(position + 1, std::memory_order_release);
        return true;
    }

    // The consumer only: the oldest entry, left in place until Pop, or null
    // when there is none.
    T* Front() noexcept
    {
        const std::size_t position = dequeue_.load(std::memory_order_relaxed);
        Cell& cell = cells_[position & (Capacity - 1)];
        if (cell.sequence.load(std::memory_order_acquire) != position + 1) return nullptr;
        return &cell.value;
    }

    // The consumer only, after Front gave an entry: frees its cell.
    void Pop() noexcept
    {
        const std::size_t position = dequeue_.load(std::memory_order_relaxed);
        cells_[position & (Capacity - 1)].sequence.store(position + Capacity, std::memory_order_release);
        dequeue_.store(position + 1, std::memory_order_release);
    }

    // Any thread: whether an entry waits at the front, as seen at this moment.
    bool HasFront() const noexcept
    {
        const std::size_t position = dequeue_.load(std::memory_order_acquire);
        return cells_[position & (Capacity - 1)].sequence.load(std::memory_order_acquire) == position + 1;
    }

private:
    struct Cell {
        std::atomic<std::size_t> sequence;
        T value;
    };
    Cell cells_[Capacity];
    alignas(64) std::atomic<std::size_t> enqueue_{0};
    // Moved by the consumer only; atomic so that the consumer may change
    // threads (handed over through the owner's own synchronisation).
    alignas(64) std::atomic<std::size_t> dequeue_{0};
};

}  // namespace winmm
