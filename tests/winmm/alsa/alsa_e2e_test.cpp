// End to end on the kernel's sequencer: raw bytes into one virtual card,
// through our input, the routing core (CMidiLink, MidiInputProc) and our
// output, out of another card as bytes; a USB MIDI device unplugged while
// connected and messages flow, then plugged back; Connect and Disconnect
// over and over while messages flow. Notices go to the recording fake.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "device_numbers.h"
#include "link_checks.h"
#include "fake_platform.h"
#include "forwarding_table.h"
#include "midi_link.h"
#include "midi_text.h"
#include "raw_midi.h"
#include "seq_client.h"
#include "usb_gadget.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;
using miditext::Bytes;
using miditext::Hex;
using miditext::Messages;

// The virtual cards' devices: the first feeds the input, the second takes
// the output (their names are cut to the 31 bytes of a capability record).
constexpr const char* kInCard = "Virtual Raw MIDI 0-0";
constexpr const char* kOutCard = "Virtual Raw MIDI 0-1";

template <typename Caps, typename Count, typename Query>
int FindStartingWith(const std::string& prefix, Count count, Query query)
{
    const UINT devices = count();
    for (UINT n = 0; n < devices; ++n) {
        Caps caps{};
        if (query(n, &caps, sizeof caps) == MMSYSERR_NOERROR && std::string(caps.szPname).rfind(prefix, 0) == 0)
            return static_cast<int>(n);
    }
    return -1;
}

int CardInput(const char* card)
{
    return FindStartingWith<MIDIINCAPSA>(card, midiInGetNumDevs, midiInGetDevCapsA);
}

int CardOutput(const char* card)
{
    return FindStartingWith<MIDIOUTCAPSA>(card, midiOutGetNumDevs, midiOutGetDevCapsA);
}

// The messages that arrive until `count` are there or the timeout passes.
std::vector<std::string> ReadMessages(testalsa::RawMidi& raw, std::size_t count, std::chrono::milliseconds timeout)
{
    Bytes bytes;
    std::vector<std::string> messages;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (messages.size() < count && std::chrono::steady_clock::now() < deadline) {
        const Bytes more = raw.Read(1, 20ms);
        bytes.insert(bytes.end(), more.begin(), more.end());
        messages = Messages(bytes);
    }
    return messages;
}

class AlsaEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { fake::Platform::Get().Reset(); }
    void TearDown() override { RunDisconnectSequence(); }
};

TEST_F(AlsaEndToEnd, RawBytesThroughTheRouterArriveAsTheSameMessagesInOrder)
{
    testalsa::RawMidi in, out;
    ASSERT_TRUE(in.Open(testalsa::VirtualCardDevice(kInCard)));
    ASSERT_TRUE(out.Open(testalsa::VirtualCardDevice(kOutCard)));
    ASSERT_NO_FATAL_FAILURE(Connect(CardOutput(kOutCard), CardInput(kInCard)));

    std::vector<std::string> expected;
    for (const forwarding::Row& row : forwarding::kTable) {
        ASSERT_TRUE(in.Write(Hex(row.sent))) << row.what;
        expected.insert(expected.end(), row.forwarded.begin(), row.forwarded.end());
    }
    EXPECT_EQ(ReadMessages(out, expected.size(), 10s), expected);
    ExpectDisconnectCompletes();
}

// Sent after a replug; each with a status byte of its own, as the kernel
// leaves the status out of a message that repeats the last one.
const std::vector<std::string> kFresh = {"91 01 01", "92 02 02", "93 03 03"};

class UsbDevice : public AlsaEndToEnd {
protected:
    void SetUp() override
    {
        AlsaEndToEnd::SetUp();
        ASSERT_TRUE(gadget_.Create("Router Test Keys")) << "no USB gadget support (configfs, dummy_hcd)";
        ASSERT_TRUE(gadget_.PlugAndWaitForCard());
        ASSERT_GE(testdevices::WaitForInput(gadget_.PortName()), 0) << "the USB device did not show up";
    }

    void TearDown() override
    {
        AlsaEndToEnd::TearDown();
        gadgetEnd_.Close();
        gadget_.Remove();
    }

    void Replug()
    {
        ASSERT_TRUE(gadget_.PlugAndWaitForCard());
        ASSERT_GE(testdevices::WaitForInput(gadget_.PortName()), 0) << "the USB device did not come back";
    }

    testalsa::UsbMidiGadget gadget_;
    testalsa::RawMidi gadgetEnd_;  // the far end of the USB cable
};

TEST_F(UsbDevice, InputUnpluggedWhileMessagesFlowThenPluggedBack)
{
    testalsa::RawMidi out;
    ASSERT_TRUE(out.Open(testalsa::VirtualCardDevice(kOutCard)));
    ASSERT_TRUE(gadgetEnd_.Open(gadget_.GadgetDevice()));
    ASSERT_NO_FATAL_FAILURE(
        Connect(CardOutput(kOutCard), testdevices::WaitForInput(gadget_.PortName())));
    {
        testalsa::SteadyWriter writer(gadgetEnd_);
        EXPECT_GE(ReadMessages(out, 3, 5s).size(), 3u) << "nothing forwarded from the USB device";
        ASSERT_TRUE(gadget_.Unplug());
        EXPECT_TRUE(testwait::WaitUntil([] { return midiInStart(g_hMidiIn.load()) == MIDIERR_NODEVICE; }))
            << "the unplugged input was not noticed";
    }
    gadgetEnd_.Close();
    ExpectDisconnectCompletes();
    out.Read(SIZE_MAX, 200ms);  // what the close sent

    ASSERT_NO_FATAL_FAILURE(Replug());
    ASSERT_NO_FATAL_FAILURE(
        Connect(CardOutput(kOutCard), testdevices::WaitForInput(gadget_.PortName())));
    ASSERT_TRUE(gadgetEnd_.Open(gadget_.GadgetDevice()));
    EXPECT_EQ(Messages(out.Read(SIZE_MAX, 300ms)), std::vector<std::string>{}) << "stale messages after the replug";
    for (const std::string& message : kFresh) ASSERT_TRUE(gadgetEnd_.Write(Hex(message)));
    EXPECT_EQ(ReadMessages(out, kFresh.size(), 5s), kFresh);
    gadgetEnd_.Close();
    ExpectDisconnectCompletes();
}

TEST_F(UsbDevice, OutputUnpluggedWhileMessagesFlowThenPluggedBack)
{
    testalsa::RawMidi in;
    ASSERT_TRUE(in.Open(testalsa::VirtualCardDevice(kInCard)));
    ASSERT_TRUE(gadgetEnd_.Open(gadget_.GadgetDevice()));
    ASSERT_NO_FATAL_FAILURE(Connect(testdevices::WaitForOutput(gadget_.PortName()), CardInput(kInCard)));
    {
        testalsa::SteadyWriter writer(in);
        EXPECT_GE(ReadMessages(gadgetEnd_, 3, 5s).size(), 3u) << "nothing forwarded to the USB device";
        gadgetEnd_.Close();
        ASSERT_TRUE(gadget_.Unplug());
        EXPECT_TRUE(testwait::WaitUntil([] { return midiOutShortMsg(g_hMidiOut.load(), 0x00403C90) == MIDIERR_NODEVICE; }))
            << "the unplugged output was not noticed";
        // Messages go on arriving at the input and are forwarded to nowhere.
        std::this_thread::sleep_for(100ms);
    }
    ExpectDisconnectCompletes();

    ASSERT_NO_FATAL_FAILURE(Replug());
    ASSERT_NO_FATAL_FAILURE(Connect(testdevices::WaitForOutput(gadget_.PortName()), CardInput(kInCard)));
    ASSERT_TRUE(gadgetEnd_.Open(gadget_.GadgetDevice()));
    EXPECT_EQ(Messages(gadgetEnd_.Read(SIZE_MAX, 300ms)), std::vector<std::string>{})
        << "stale messages after the replug";
    for (const std::string& message : kFresh) ASSERT_TRUE(in.Write(Hex(message)));
    EXPECT_EQ(ReadMessages(gadgetEnd_, kFresh.size(), 5s), kFresh);
    ExpectDisconnectCompletes();
}

TEST_F(AlsaEndToEnd, ConnectAndDisconnectOverAndOverWhileMessagesFlow)
{
    // The source sends note-ons, this thread clocks: only a note of this
    // round's number shows that the input path forwards in this round.
    testalsa::SteadySource source("steady", "out", 1ms);
    testalsa::CountingSink monitor("listener", "in");
    ASSERT_TRUE(source.Ok() && monitor.Ok());
    const int output = testdevices::WaitForOutput("listener:in");
    const int input = testdevices::WaitForInput("steady:out");
    for (int round = 0; round < 25; ++round) {
        source.SetNote(static_cast<unsigned char>(round));
        ASSERT_NO_FATAL_FAILURE(Connect(output, input)) << "round " << round;
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(midiOutShortMsg(g_hMidiOut.load(), 0xF8), MMSYSERR_NOERROR) << "round " << round;
            std::this_thread::sleep_for(500us);
        }
        EXPECT_TRUE(testwait::WaitUntil([&] { return monitor.LastNoteOn() == round; }))
            << "nothing from the source was forwarded in round " << round;
        RunDisconnectSequence();
        ASSERT_EQ(g_hMidiIn.load(), nullptr) << "round " << round;
        ASSERT_EQ(g_hMidiOut.load(), nullptr) << "round " << round;
    }
    for (const fake::Notice& notice : fake::Platform::Get().Notices())
        ADD_FAILURE() << "notice: " << notice.title << ": " << notice.text;
}

}  // namespace
