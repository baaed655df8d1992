// Counts the write() calls each thread of the benchmark makes: the
// sequencer writes of a forwarder are those of the thread that forwards.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace writecount {

struct ThreadWrites {
    pid_t thread;
    std::uint64_t writes;
};

// Every thread that has written so far, with its count.
std::vector<ThreadWrites> Snapshot();

}  // namespace writecount
