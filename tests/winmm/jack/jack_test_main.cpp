// The main of the tests that run against a JACK server: gives them a
// /dev/shm of their own and stops the server they started, whatever their
// outcome.
#include <cstdio>

#include "jack_server.h"
#include "private_shm.h"

// Under TSan: the process ends with its JACK client open, as the program
// does, so libjack's threads are never joined. That is no leak to report.
// The longest history, so that the suppressions below find their frames in
// tests that move thousands of messages.
extern "C" const char* __tsan_default_options()
{
    return "report_thread_leaks=0 history_size=7";
}

// Clients in one test process hand MIDI buffers from one JACK thread to the
// next through the server's own wake-ups (futexes in shared memory), which
// ThreadSanitizer does not see: a buffer written in one client's cycle and
// read in the next client's is no race.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:jack_midi_event_write\n"
           "race:jack_midi_clear_buffer\n";
}

int main(int argc, char** argv)
{
    // Where even a user namespace is refused, the tests share the machine's
    // /dev/shm, as they did before, and say so.
    if (const std::string why = testjack::UsePrivateSharedMemory(); !why.empty())
        std::fprintf(stderr, "JACK tests share the machine's /dev/shm (%s)\n", why.c_str());
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    testjack::StopTestServer();
    return result;
}
