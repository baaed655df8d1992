// The main of the tests that run against a JACK server: stops the server
// the tests started, whatever their outcome.
#include "jack_server.h"

// Under TSan: the process ends with its JACK client open, as the program
// does, so libjack's threads are never joined. That is no leak to report.
extern "C" const char* __tsan_default_options()
{
    return "report_thread_leaks=0";
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    testjack::StopTestServer();
    return result;
}
