// The winmm contract on a private JACK server, with the test tools as the
// clients; and what the calls do with no MIDI system at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "child_process.h"
#include "jack_server.h"
#include "winmm_contract.h"

namespace {

TEST(WinmmOverJack, EveryCallGivesTheDocumentedCodeAndState)
{
    ASSERT_FALSE(testjack::TestServer().Name().empty());
    testjack::ChildProcess source, monitor;
    const std::string server = testjack::TestServer().Name();
    ASSERT_TRUE(source.Start({testjack::ToolPath("midi-source"), "--server", server, "--client", "src", "--steady",
                              "--interval-ms", "2"}));
    ASSERT_TRUE(monitor.Start({testjack::ToolPath("midi-monitor"), "--server", server, "--client", "mon"}));
    ASSERT_TRUE(testjack::WaitForPort("src:out")) << source.Errors();
    ASSERT_TRUE(testjack::WaitForPort("mon:in")) << monitor.Errors();

    contract::ExpectEveryCallGivesTheDocumentedCodeAndState();
}

// With no JACK server and no ALSA sequencer, there are no devices, every
// open fails with a code, and nothing is printed.
TEST(WinmmWithoutMidiSystem, HasNoDevicesAndSaysNothing)
{
    if (access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
    // jackd's libjack finds its server by the first name, PipeWire's by the second.
    const std::string absent = "router-test-absent-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", absent.c_str(), 1);
    setenv("PIPEWIRE_REMOTE", absent.c_str(), 1);

    std::fflush(stdout);
    std::fflush(stderr);
    char path[] = "/tmp/router-test-quiet-XXXXXX";
    const int sink = mkstemp(path);
    ASSERT_GE(sink, 0);
    const int savedOut = dup(1), savedErr = dup(2);
    dup2(sink, 1);
    dup2(sink, 2);

    const UINT outputs = midiOutGetNumDevs();
    const UINT inputs = midiInGetNumDevs();
    MIDIOUTCAPSA caps;
    const MMRESULT capsResult = midiOutGetDevCapsA(0, &caps, sizeof caps);
    HMIDIOUT out = nullptr;
    const MMRESULT mapper = midiOutOpen(&out, MIDI_MAPPER, 0, 0, CALLBACK_WINDOW);
    HMIDIIN in = nullptr;
    const MMRESULT input = midiInOpen(&in, 0, reinterpret_cast<DWORD_PTR>(contract::RecordInput), 0, CALLBACK_FUNCTION);

    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    const off_t printed = lseek(sink, 0, SEEK_END);
    close(sink);
    unlink(path);

    EXPECT_EQ(outputs, 0u);
    EXPECT_EQ(inputs, 0u);
    EXPECT_EQ(capsResult, MMSYSERR_BADDEVICEID);
    EXPECT_EQ(mapper, MMSYSERR_BADDEVICEID);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(input, MMSYSERR_BADDEVICEID);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(printed, 0) << "a library printed to the terminal";
}

}  // namespace
