// write(), read() and poll() are defined here, so that alsa-lib's calls and
// the driver's reach them before the C library's: each is counted (and,
// once asked, timed) for its thread, then made as a system call.
#include "write_counter.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <ctime>

namespace {

constexpr int kSlots = 64;  // threads that call them; more go uncounted
enum Call { kWrite, kRead, kPoll, kCalls };
enum Span { kInWrite, kHandOn, kSpans };
std::atomic<pid_t> g_threads[kSlots];
std::atomic<std::uint64_t> g_counts[kSlots][kCalls];
std::atomic<std::uint64_t> g_nanos[kSlots][kSpans];
std::atomic<bool> g_timing{false};
// When this thread's latest read returned; 0 once a write has taken it.
thread_local std::uint64_t t_readReturned = 0;

std::uint64_t Nanos()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<std::uint64_t>(now.tv_nsec);
}

int SlotOfThisThread()
{
    thread_local int slot = -1;
    if (slot >= 0) return slot;
    const auto self = static_cast<pid_t>(syscall(SYS_gettid));
    for (int i = 0; i < kSlots; ++i) {
        pid_t empty = 0;
        if (g_threads[i].compare_exchange_strong(empty, self)) return slot = i;
    }
    return slot = kSlots;
}

void Count(Call call)
{
    if (const int slot = SlotOfThisThread(); slot < kSlots) g_counts[slot][call].fetch_add(1, std::memory_order_relaxed);
}

void Add(Span span, std::uint64_t nanos)
{
    if (const int slot = SlotOfThisThread(); slot < kSlots) g_nanos[slot][span].fetch_add(nanos, std::memory_order_relaxed);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t count)
{
    Count(kWrite);
    if (!g_timing.load(std::memory_order_relaxed)) return syscall(SYS_write, fd, bytes, count);
    const std::uint64_t start = Nanos();
    if (t_readReturned != 0) Add(kHandOn, start - t_readReturned);
    t_readReturned = 0;
    const auto written = syscall(SYS_write, fd, bytes, count);
    Add(kInWrite, Nanos() - start);
    return written;
}

extern "C" ssize_t read(int fd, void* bytes, size_t count)
{
    Count(kRead);
    const auto got = syscall(SYS_read, fd, bytes, count);
    if (g_timing.load(std::memory_order_relaxed)) t_readReturned = Nanos();
    return got;
}

// poll() as the C library makes it on x86-64: ppoll with the time-out as a
// timespec, none for a negative one.
extern "C" int poll(pollfd* fds, nfds_t count, int timeoutMs)
{
    Count(kPoll);
    timespec timeout{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1'000'000};
    return static_cast<int>(syscall(SYS_ppoll, fds, count, timeoutMs < 0 ? nullptr : &timeout, nullptr, 0));
}

namespace writecount {

void TimeSpans()
{
    g_timing.store(true);
}

std::vector<ThreadWrites> Snapshot()
{
    std::vector<ThreadWrites> threads;
    for (int i = 0; i < kSlots; ++i)
        if (const pid_t thread = g_threads[i].load())
            threads.push_back({thread, g_counts[i][kWrite].load(), g_counts[i][kRead].load(), g_counts[i][kPoll].load(),
                               g_nanos[i][kInWrite].load(), g_nanos[i][kHandOn].load()});
    return threads;
}

}  // namespace writecount
