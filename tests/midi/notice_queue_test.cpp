#include "notice_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(NoticeQueue, KeepsOrderAcrossManyWrapArounds)
{
    NoticeQueue<int, 4> queue;
    int next = 0;
    for (int round = 0; round < 100; ++round) {
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(queue.Post(round * 3 + i));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(queue.TryTake(), next++);
    }
    EXPECT_EQ(queue.TryTake(), std::nullopt);
    EXPECT_EQ(queue.Dropped(), 0u);
}

TEST(NoticeQueue, DropsAndCountsWhatDoesNotFit)
{
    NoticeQueue<int, 4> queue;
    for (int i = 0; i < 10; ++i) queue.Post(i);

    EXPECT_EQ(queue.Dropped(), 6u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(queue.TryTake(), i);
    EXPECT_EQ(queue.TryTake(), std::nullopt);
    EXPECT_TRUE(queue.Post(42));  // room again once taken
    EXPECT_EQ(queue.TryTake(), 42);
}

TEST(NoticeQueue, TakeWaitsForAPost)
{
    NoticeQueue<int, 8> queue;
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (int i = 1; i <= 1000; ++i)
            while (!queue.Post(i)) std::this_thread::yield();
    });
    for (int i = 1; i <= 1000; ++i) ASSERT_EQ(queue.Take(), i);
    producer.join();
}

}  // namespace
