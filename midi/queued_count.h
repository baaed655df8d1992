// How many values wait in a notice queue: raised by the MIDI thread without
// locking or waiting, waited on by the thread that shows notices.
#pragma once

#if defined(_WIN32)
#include <chrono>
#include <semaphore>
#else
#include <semaphore.h>
#endif

class QueuedCount {
public:
#if defined(_WIN32)
    void Release() noexcept { count_.release(); }
    bool TryAcquire() noexcept { return count_.try_acquire(); }
    // Each wait has a deadline: GCC 12's waiting without futexes (mingw) can
    // miss a wake-up, which then delays a notice by one deadline instead of
    // holding it back.
    void Acquire() noexcept
    {
        while (!count_.try_acquire_for(std::chrono::milliseconds(100))) {
        }
    }

private:
    std::counting_semaphore<> count_{0};
#else
    // A POSIX semaphore: the waiting thread sleeps until a value comes, so a
    // router with nothing to report wakes no thread of its own.
    QueuedCount() noexcept { sem_init(&count_, 0, 0); }
    void Release() noexcept { sem_post(&count_); }
    bool TryAcquire() noexcept { return sem_trywait(&count_) == 0; }
    void Acquire() noexcept
    {
        while (sem_wait(&count_) != 0) {  // only EINTR: a signal woke it
        }
    }

private:
    // Never destroyed: the queue lives as long as the process, and its
    // thread may wait on it until the end (sem_destroy frees nothing here).
    sem_t count_;
#endif
};
