// write() is defined here, so that alsa-lib's calls reach it before the C
// library's: each is counted for its thread, then made as a system call.
#include "write_counter.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace {

constexpr int kSlots = 64;  // threads that write; more go uncounted
std::atomic<pid_t> g_threads[kSlots];
std::atomic<std::uint64_t> g_writes[kSlots];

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

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t count)
{
    if (const int slot = SlotOfThisThread(); slot < kSlots) g_writes[slot].fetch_add(1, std::memory_order_relaxed);
    return syscall(SYS_write, fd, bytes, count);
}

namespace writecount {

std::vector<ThreadWrites> Snapshot()
{
    std::vector<ThreadWrites> threads;
    for (int i = 0; i < kSlots; ++i)
        if (const pid_t thread = g_threads[i].load()) threads.push_back({thread, g_writes[i].load()});
    return threads;
}

}  // namespace writecount
