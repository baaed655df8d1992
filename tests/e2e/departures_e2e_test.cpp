// Keyboards that join after the router's client opened. One that is
// linked, let go and killed leaves the input list: the list is read only when the MIDI
// services report (as the window reads it on WM_DEVICECHANGE), so a report
// made before the server's lists let go of the port, with none after it,
// would leave the dead keyboard offered.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "peer_client.h"
#include "router_harness.h"
#include "router_window_follow.h"

namespace {

using testdevices::Offered;

class Departures : public testdevices::RouterWindowTest {
protected:
    // Handles each report as it comes, and nothing else: not the window's
    // late second look, which would hide a departure the MIDI services
    // never reported.
    bool FollowReportsUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const int reports = testdevices::Reports().load();
            if (reports != handled_) {
                handled_ = reports;
                watch.DevicesChanged();
            }
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

// ROUTER_DEPARTURE_ROUNDS sets how many keyboards come and go (6 by default).
TEST_F(Departures, AKilledKeyboardLeavesTheListEveryTime)
{
    const char* asked = std::getenv("ROUTER_DEPARTURE_ROUNDS");
    const int rounds = asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) : 6;
    testjack::RecordingSink synth;
    ASSERT_TRUE(synth.Open("synth"));
    // The router's client opens before the keyboards come.
    ASSERT_TRUE(testjack::WaitForPort("synth:in"));
    watch.DevicesChanged();
    ASSERT_TRUE(Offered(fake.Entries(outputList.m_hWnd), "synth:in"));
    for (int round = 0; round < rounds; ++round) {
        const std::string when = "round " + std::to_string(round);
        testjack::ChildProcess keyboard;
        ASSERT_TRUE(e2e::StartTool(keyboard, "midi-source", "kbd", {"--steady"})) << when;
        ASSERT_TRUE(FollowUntil([&] { return Offered(fake.Entries(inputList.m_hWnd), "kbd:out"); }))
            << when << ": the keyboard never came to the list; " << keyboard.Errors();
        // The router's ports stand before Connect, also on the client opened
        // anew after a departure: registered before the client ran, as a
        // port registered while its cycles run can crash it on PipeWire.
        EXPECT_TRUE(testjack::WaitForPort("midi-router:in")) << when;
        EXPECT_TRUE(testjack::WaitForPort("midi-router:out")) << when;
        ASSERT_NO_FATAL_FAILURE(Connect("synth:in", "kbd:out")) << when;
        watch.Disconnect();
        // Killed as a user kills it (the tool then closes its client), or
        // dead at once (the server closes the client for it). Each report is
        // handled as it comes, as the window does, while the client ends.
        ASSERT_TRUE(keyboard.Signal(round % 2 == 0 ? SIGTERM : SIGKILL)) << when;
        EXPECT_TRUE(FollowReportsUntil([&] { return !Offered(fake.Entries(inputList.m_hWnd), "kbd:out"); }))
            << when << ": the killed keyboard is still offered; the server's log:\n"
            << testjack::TestServer().Log();
        int code = 0;
        ASSERT_TRUE(keyboard.Wait(std::chrono::seconds(10), code)) << when;
        if (HasFailure()) break;
    }
}

// A keyboard that names its port (JACK's pretty name) and comes after the
// router's client opened is listed under that name, and a link made to it
// comes back when it is unplugged and plugged in again: the name is what
// the link returns by. Each keyboard is a process of its own, as on stage:
// PipeWire's libjack keeps the names it learnt per process.
TEST_F(Departures, AKeyboardThatComesLaterIsListedUnderItsOwnNameAndItsLinkReturns)
{
    testjack::RecordingSink synth;
    ASSERT_TRUE(synth.Open("synth"));
    ASSERT_TRUE(testjack::WaitForPort("synth:in"));
    watch.DevicesChanged();
    const std::vector<std::string> keys = {"--steady", "--interval-ms", "20", "--pretty-name", "Late Keys"};
    for (int plug = 0; plug < 2; ++plug) {
        const std::string when = plug == 0 ? "plugged in late" : "plugged in again";
        testjack::ChildProcess keyboard;
        ASSERT_TRUE(e2e::StartTool(keyboard, "midi-source", "kbd", keys)) << when;
        EXPECT_TRUE(FollowUntil([&] { return Offered(fake.Entries(inputList.m_hWnd), "Late Keys"); }))
            << when << ": listed as " << testing::PrintToString(fake.Entries(inputList.m_hWnd)) << "; "
            << keyboard.Errors();
        if (plug == 0) {
            ASSERT_NO_FATAL_FAILURE(Connect("synth:in", "Late Keys"));
        } else {
            EXPECT_TRUE(FollowUntil([] { return g_hMidiIn.load() != nullptr; })) << when << ": the link did not return";
        }
        const std::size_t before = synth.Count();
        EXPECT_TRUE(testjack::WaitUntil([&] { return synth.Count() > before; })) << when << ": nothing forwarded";
        ASSERT_TRUE(keyboard.Signal(SIGTERM)) << when;
        int code = 0;
        ASSERT_TRUE(keyboard.Wait(std::chrono::seconds(10), code)) << when;
        ASSERT_TRUE(FollowUntil([] { return g_hMidiIn.load() == nullptr; })) << when << ": the link was not let go";
        if (HasFailure()) break;
    }
}

}  // namespace
