// The main of the tests that run against a JACK server: stops the server
// the tests started, whatever their outcome.
#include "jack_server.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    testjack::StopTestServer();
    return result;
}
