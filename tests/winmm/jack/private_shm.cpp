#include "private_shm.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testjack {

namespace {

std::string Failed(const std::string& step)
{
    return step + ": " + std::strerror(errno);
}

bool WriteFile(const char* path, const std::string& text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// A user namespace of our own, with the user mapped to root inside: there
// the process may mount, as a developer's own account, without root.
std::string EnterUserNamespace()
{
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWIPC) != 0)
        return Failed("unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWIPC)");
    // An unprivileged map of the group needs setgroups denied first.
    if (!WriteFile("/proc/self/setgroups", "deny")) return Failed("denying setgroups");
    if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n")) return Failed("mapping the user");
    if (!WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) return Failed("mapping the group");
    return {};
}

}  // namespace

std::string UsePrivateSharedMemory()
{
    // The registry's lock is a System V semaphore: its namespace goes too.
    // Root unshares them as they are; another user in a user namespace.
    if (unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0) {
        const std::string asRoot = Failed("unshare(CLONE_NEWNS | CLONE_NEWIPC)");
        if (const std::string why = EnterUserNamespace(); !why.empty()) return asRoot + "; " + why;
    }
    // Our mount must not spread back to the machine's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Failed("making / private");
    if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        return Failed("mounting /dev/shm");
    return {};
}

}  // namespace testjack
