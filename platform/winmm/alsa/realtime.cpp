#include "realtime.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

namespace winmm::alsa {

bool RaiseToRealtime(int priority) noexcept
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

}  // namespace winmm::alsa
