#include "realtime.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include "realtime_kit.h"

namespace winmm::alsa {

namespace {

bool RaiseDirectly(int priority) noexcept
{
    // The audio group's limits (/etc/security/limits.d) give a hard limit;
    // a session may start with a lower soft one.
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur < static_cast<rlim_t>(priority) &&
        limit.rlim_max >= static_cast<rlim_t>(priority)) {
        limit.rlim_cur = static_cast<rlim_t>(priority);
        setrlimit(RLIMIT_RTPRIO, &limit);
    }
    // A child this thread starts runs as an ordinary thread.
    const sched_param param{priority};
    return pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
}

std::uint64_t Micros(const timeval& time)
{
    return static_cast<std::uint64_t>(time.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(time.tv_usec);
}

}  // namespace

bool RaiseToRealtime(int priority) noexcept
{
    return RaiseDirectly(priority) || AskRealtimeKit(priority);
}

RealtimePacer::RealtimePacer() noexcept
{
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return;
    const rlim_t least = limit.rlim_cur < limit.rlim_max ? limit.rlim_cur : limit.rlim_max;
    if (least != RLIM_INFINITY) budgetMicros_ = static_cast<std::uint64_t>(least) / 4;
}

void RealtimePacer::PaceSoon() noexcept
{
    if (budgetMicros_ == 0) return;
    // The thread's CPU time is at most the time that passed: until half its
    // budget has passed since the last look, it cannot be over it.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const std::uint64_t micros = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
                                 static_cast<std::uint64_t>(now.tv_nsec) / 1000;
    if (micros - lookedAtMicros_ < budgetMicros_ / 2) return;
    lookedAtMicros_ = micros;
    Pace();
}

void RealtimePacer::Pace() noexcept
{
    if (budgetMicros_ == 0) return;
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0) return;
    const std::uint64_t ran = Micros(usage.ru_utime) + Micros(usage.ru_stime);
    // A voluntary switch is a sleep: the kernel's count starts again.
    if (usage.ru_nvcsw != sleepsSeen_) {
        sleepsSeen_ = usage.ru_nvcsw;
        awakeSinceMicros_ = ran;
        return;
    }
    if (ran - awakeSinceMicros_ < budgetMicros_) return;
    // A sleep so short that its timer fires before the thread is switched
    // out is no sleep (seen on a slow virtual machine): longer each time,
    // until the thread did sleep, 50 us to 3.2 ms.
    for (long nanos = 50'000; nanos <= 3'200'000 && usage.ru_nvcsw == sleepsSeen_; nanos *= 2) {
        const timespec moment{0, nanos};
        nanosleep(&moment, nullptr);
        if (getrusage(RUSAGE_THREAD, &usage) != 0) return;
    }
}

}  // namespace winmm::alsa
