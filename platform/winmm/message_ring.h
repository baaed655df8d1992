// The queue of short messages sent to one output from outside the MIDI
// thread (and of what did not fit in a full port buffer): any number of
// threads push, the MIDI thread takes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bounded_queue.h"

namespace winmm {

struct QueuedMessage {
    std::uint8_t bytes[3];
    std::uint8_t count;
};

// More than a JACK port buffer takes in one cycle (2,727 three-byte events),
// so that a note-off for every key of every channel (2,048) fits at a close.
class MessageRing : public BoundedQueue<QueuedMessage, 4096> {
public:
    bool Push(const std::uint8_t* bytes, std::size_t count) noexcept
    {
        QueuedMessage message{};
        for (std::size_t i = 0; i < count && i < 3; ++i) message.bytes[i] = bytes[i];
        message.count = static_cast<std::uint8_t>(count < 3 ? count : 3);
        return BoundedQueue::Push(message);
    }

    // The consuming thread only: takes the oldest message.
    bool Pop(QueuedMessage& message) noexcept
    {
        const QueuedMessage* front = Front();
        if (front == nullptr) return false;
        message = *front;
        BoundedQueue::Pop();
        return true;
    }
    using BoundedQueue::Pop;
};

}  // namespace winmm
