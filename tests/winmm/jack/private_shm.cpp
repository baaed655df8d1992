#include "private_shm.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace testjack {

std::string UsePrivateSharedMemory()
{
    const auto failed = [](const char* step) { return std::string(step) + ": " + std::strerror(errno); };
    // The registry's lock is a System V semaphore: its namespace goes too.
    if (unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0) return failed("unshare(CLONE_NEWNS | CLONE_NEWIPC)");
    // Our mount must not spread back to the machine's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("making / private");
    if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        return failed("mounting /dev/shm");
    return {};
}

}  // namespace testjack
