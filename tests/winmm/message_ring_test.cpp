// The send ring under several producers and one consumer: nothing lost or
// reordered per producer, and a full ring refuses instead of waiting.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "message_ring.h"

namespace {

// Three threads push 20000 messages each while the test thread pops until it holds 60000. The low
// nibble of the first byte names the producer, and the two data bytes carry the low 14 bits of its
// index: 300 travels as 2 and 44, and 2 << 7 | 44 is 300 again.
TEST(MessageRing, KeepsEveryProducersOrderWithNothingLost)
{
    auto ring = std::make_unique<winmm::MessageRing>();
    constexpr int kProducers = 3;
    constexpr int kEach = 20000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&ring, p] {
            for (int i = 0; i < kEach; ++i) {
                const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(0x90 | p), static_cast<std::uint8_t>(i >> 7 & 0x7F),
                                               static_cast<std::uint8_t>(i & 0x7F)};
                while (!ring->Push(bytes, 3)) std::this_thread::yield();
            }
        });
    }
    int next[kProducers] = {};
    int received = 0;
    while (received < kProducers * kEach) {
        winmm::QueuedMessage message;
        if (!ring->Pop(message)) {
            std::this_thread::yield();
            continue;
        }
        const int p = message.bytes[0] & 0x0F;
        ASSERT_LT(p, kProducers);
        ASSERT_EQ(message.count, 3);
        // The index outgrows 14 bits at 16384 and starts again from 0, so the expected count is
        // masked alike.
        ASSERT_EQ((message.bytes[1] << 7 | message.bytes[2]), next[p] & 0x3FFF) << "producer " << p;
        ++next[p];
        ++received;
    }
    for (std::thread& producer : producers) producer.join();
    winmm::QueuedMessage extra;
    // With all producers joined and 60000 messages taken, one more would be a duplicate.
    EXPECT_FALSE(ring->Pop(extra));
}

TEST(MessageRing, RefusesWhenFullAndTakesAgainOnceEmptied)
{
    auto ring = std::make_unique<winmm::MessageRing>();
    const std::uint8_t clock[1] = {0xF8};
    // All kCapacity places must be usable: a ring that keeps one free to tell full from empty
    // fails here.
    for (std::size_t i = 0; i < winmm::MessageRing::kCapacity; ++i) ASSERT_TRUE(ring->Push(clock, 1));
    EXPECT_FALSE(ring->Push(clock, 1));
    winmm::QueuedMessage message;
    ASSERT_TRUE(ring->Pop(message));
    EXPECT_EQ(message.bytes[0], 0xF8);
    EXPECT_TRUE(ring->Push(clock, 1));
}

}  // namespace
