// Faults while connected: the port at the other end goes away, or the whole
// JACK server stops. No crash, no hang, documented codes, Disconnect leaves
// both handles 0, and a later Connect forwards again.
#include <gtest/gtest.h>

#include "link_checks.h"
#include "fake_platform.h"
#include "midi_link.h"
#include "router_harness.h"

namespace {

using namespace std::chrono_literals;

constexpr DWORD kNoteOn = 0x00643C90;

class Faults : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::Platform::Get().Reset();
        ASSERT_FALSE(testjack::TestServer().Name().empty());
    }

    // A steady source and a monitor, linked through the core; the device
    // numbers are kept, as the router window keeps its lists.
    void Connect()
    {
        ASSERT_TRUE(e2e::StartTool(source_, "midi-source", "src", {"--steady", "--interval-ms", "5"}));
        ASSERT_TRUE(e2e::StartTool(monitor_, "midi-monitor", "mon", {"--timeout", "60"}));
        ASSERT_TRUE(testjack::WaitForPort("mon:in")) << monitor_.Errors();
        ASSERT_TRUE(testjack::WaitForPort("src:out")) << source_.Errors();
        if (output_ < 0) output_ = e2e::WaitForOutput("mon:in");
        if (input_ < 0) input_ = e2e::WaitForInput("src:out");
        ASSERT_NO_FATAL_FAILURE(::Connect(output_, input_));
        ExpectForwarding();
    }

    void ExpectForwarding()
    {
        const std::size_t before = monitor_.Lines().size();
        EXPECT_TRUE(testjack::WaitUntil([&] { return monitor_.Lines().size() >= before + 3; }))
            << "nothing forwarded; monitor: " << monitor_.Errors();
    }

    void TearDown() override
    {
        RunDisconnectSequence();
        source_.Stop();
        monitor_.Stop();
    }

    testjack::ChildProcess source_;
    testjack::ChildProcess monitor_;
    int output_ = -1;
    int input_ = -1;
};

TEST_F(Faults, PortsVanishingWhileConnected)
{
    ASSERT_NO_FATAL_FAILURE(Connect());

    monitor_.Stop();
    EXPECT_TRUE(testjack::WaitUntil([] { return midiOutShortMsg(g_hMidiOut.load(), kNoteOn) == MIDIERR_NODEVICE; }));
    UINT number = 0;
    EXPECT_EQ(midiOutGetID(g_hMidiOut.load(), &number), MIDIERR_NODEVICE);
    source_.Stop();
    EXPECT_TRUE(testjack::WaitUntil([] { return midiInStart(g_hMidiIn.load()) == MIDIERR_NODEVICE; }));

    ExpectDisconnectCompletes();

    ASSERT_NO_FATAL_FAILURE(Connect());
    ExpectDisconnectCompletes();
}

TEST_F(Faults, ServerStoppingWhileConnected)
{
    ASSERT_NO_FATAL_FAILURE(Connect());

    testjack::TestServer().Stop();
    EXPECT_TRUE(testjack::WaitUntil([] { return midiOutShortMsg(g_hMidiOut.load(), kNoteOn) == MMSYSERR_NODRIVER; }));
    EXPECT_EQ(midiInStart(g_hMidiIn.load()), MMSYSERR_NODRIVER);
    UINT number = 0;
    EXPECT_EQ(midiOutGetID(g_hMidiOut.load(), &number), MMSYSERR_NODRIVER);
    // Opening more while the server is gone fails with a code, not a hang.
    HMIDIOUT more = nullptr;
    EXPECT_EQ(midiOutOpen(&more, static_cast<UINT>(output_), 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);

    ExpectDisconnectCompletes();
    source_.Stop();
    monitor_.Stop();

    HMIDIOUT none = nullptr;
    EXPECT_EQ(midiOutOpen(&none, static_cast<UINT>(output_), 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    EXPECT_EQ(none, nullptr);

    // Started once: a refusal that the router's dead client caused must show.
    ASSERT_TRUE(testjack::TestServer().Start(testjack::TestServer().Name(), 1)) << testjack::TestServer().Log();
    ASSERT_NO_FATAL_FAILURE(Connect());
    ExpectDisconnectCompletes();
}

}  // namespace
