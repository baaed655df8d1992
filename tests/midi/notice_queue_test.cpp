#include "notice_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#if defined(__linux__)
#include <unistd.h>

#include <fstream>
#include <string>
#endif

namespace {

#if defined(__linux__)
// How often a thread of this process gave up the processor to wait: its
// wake-ups. Preemption by a busy machine is counted elsewhere.
long WakeUpsOf(pid_t thread)
{
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

// Whether a thread sleeps in the kernel ("S" in its stat line).
bool Sleeping(pid_t thread)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto end = line.rfind(')');
    return end != std::string::npos && line.size() > end + 2 && line[end + 2] == 'S';
}
#endif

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

#if defined(__linux__)
// (On Windows the wait re-checks every 100 ms, a guard against a lost wake-up.)
TEST(NoticeQueue, AWaitingTakeDoesNotWakeWhileNothingComes)
{
    // The thread that shows notices waits for the whole life of a router
    // that has nothing to report; it must not wake on a timer meanwhile.
    NoticeQueue<int, 8> queue;
    std::atomic<pid_t> waiter{0};
    std::thread taker([&] {
        waiter.store(gettid());
        EXPECT_EQ(queue.Take(), 7);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((waiter.load() == 0 || !Sleeping(waiter.load())) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(waiter.load(), 0);
    const long before = WakeUpsOf(waiter.load());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long after = WakeUpsOf(waiter.load());
    queue.Post(7);
    taker.join();
    ASSERT_GE(before, 0);
    EXPECT_EQ(after, before) << "the waiting thread woke " << (after - before) << " times in 1 s with nothing queued";
}
#endif

}  // namespace
