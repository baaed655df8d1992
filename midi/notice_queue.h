// A fixed-size queue that hands small values from the MIDI thread to the
// thread that shows notices. The MIDI side never allocates, locks or waits:
// when the queue is full the value is counted as dropped instead.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "queued_count.h"

template <typename T, std::size_t Capacity>
class NoticeQueue {
    static_assert(Capacity > 0 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

public:
    // Producer side; one producer at a time (the MIDI services call the input
    // procedure from one thread). Returns false if the value was dropped.
    bool Post(T value) noexcept
    {
        const std::uint32_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) >= Capacity) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        slots_[tail % Capacity] = value;
        tail_.store(tail + 1, std::memory_order_release);
        queued_.Release();
        return true;
    }

    // Consumer side, one consumer: the next value, or nothing if empty.
    std::optional<T> TryTake() noexcept
    {
        if (!queued_.TryAcquire()) return std::nullopt;
        return TakeQueued();
    }

    // Consumer side: waits until a value is there.
    T Take() noexcept
    {
        queued_.Acquire();
        return TakeQueued();
    }

    std::uint32_t Dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    // Called with one unit of queued_ taken: a value is there, as Post
    // releases a unit only after storing its value.
    T TakeQueued() noexcept
    {
        const std::uint32_t head = head_.load(std::memory_order_relaxed);
        T value = slots_[head % Capacity];
        head_.store(head + 1, std::memory_order_release);
        return value;
    }

    std::array<T, Capacity> slots_{};
    std::atomic<std::uint32_t> head_{0};
    std::atomic<std::uint32_t> tail_{0};
    std::atomic<std::uint32_t> dropped_{0};
    // Values stored and not yet taken.
    QueuedCount queued_;
};
