// jackd keeps what all servers of one user share in /dev/shm: the registry
// of running servers (eight places) and one metadata database, whose
// entries are keyed by port numbers each server hands out on its own. A
// port unregistered on another server of the same user (a desktop's, or
// another test's) could delete a pretty name of ours, and servers killed
// elsewhere could fill the registry. Each JACK test process therefore gets
// a /dev/shm of its own, which its server and every child it starts share
// with it, and a System V IPC namespace of its own for the lock jackd
// takes on that registry.
#pragma once

#include <string>

namespace testjack {

// Mounts an empty /dev/shm for this process and the processes it starts,
// in mount and System V IPC namespaces of their own (for a user other than
// root, inside a user namespace of its own where it is mapped to root);
// call it before any thread starts. Empty on success, else why it could
// not (the tests then share the machine's).
std::string UsePrivateSharedMemory();

}  // namespace testjack
