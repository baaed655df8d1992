// Counts the write(), read() and poll() calls each thread of the benchmark
// makes: the sequencer writes of a forwarder are those of the thread that
// forwards, and the router's reader's calls per message show what each
// message costs it in system calls. Once asked, times too, on the steady
// clock, the parts of a thread's work that never sleep: inside its writes,
// and from the return of its latest read to its next write (a forwarder
// handing a message on: the decode, the callback, the send into its
// buffer). The clock reads cost the forwarders a few tenths of a µs per
// message, so only a run that shows the split makes them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace writecount {

struct ThreadWrites {
    pid_t thread;
    std::uint64_t writes;
    std::uint64_t reads;
    std::uint64_t polls;
    std::uint64_t writeNanos;   // inside write()
    std::uint64_t handOnNanos;  // from a read's return to the next write
};

// Every thread that has made one of those calls so far, with its counts.
std::vector<ThreadWrites> Snapshot();

// Starts timing writes and hand-ons (before the threads to time start).
void TimeSpans();

}  // namespace writecount
