// Devices that go away on the kernel's sequencer while the router is linked
// to them and come back: a USB MIDI device unplugged and plugged back while
// messages flow, a client that ends and starts again under another client
// number. The link comes back from the driver's own reports alone, handled
// as the router window handles WM_DEVICECHANGE; no notice is shown.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "midi_text.h"
#include "raw_midi.h"
#include "router_window_follow.h"
#include "seq_client.h"
#include "usb_gadget.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;
using miditext::Bytes;
using miditext::Hex;
using miditext::Messages;

// Sent once a link is back; none is the note that flowed before the unplug,
// and each has a status byte of its own (the kernel leaves out a repeated one).
const std::vector<std::string> kFresh = {"91 01 01", "92 02 02", "93 03 03"};

std::vector<std::string> AsMessages(const std::vector<snd_seq_event_t>& events)
{
    std::vector<std::string> messages;
    for (const snd_seq_event_t& event : events) {
        char text[16];
        if (event.type == SND_SEQ_EVENT_NOTEON)
            std::snprintf(text, sizeof text, "%02X %02X %02X", 0x90 | event.data.note.channel,
                          event.data.note.note, event.data.note.velocity);
        else
            std::snprintf(text, sizeof text, "event %d", event.type);
        messages.push_back(text);
    }
    return messages;
}

class AlsaDeviceReturn : public testdevices::RouterWindowTest {
protected:
    void TearDown() override
    {
        RouterWindowTest::TearDown();
        gadgetEnd_.Close();
        gadget_.Remove();
    }

    void PlugGadget()
    {
        ASSERT_TRUE(gadget_.PlugAndWaitForCard());
        ASSERT_GE(testdevices::WaitForInput(gadget_.PortName()), 0) << "the USB device did not show up";
    }

    // Takes a device away and waits until the links are let go and every
    // report that came of it is handled: a marker client, there before the
    // device went, leaves the lists only after them. What brings the links
    // back is then the device's own return, not a late report.
    void TakeAway(const std::function<bool()>& takeAway, const std::function<bool()>& letGo)
    {
        testalsa::SeqClient marker("settle");
        ASSERT_GE(marker.AddPort("in", testalsa::kWritable), 0);
        const auto markerListed = [&] { return testdevices::Offered(fake.Entries(outputList.m_hWnd), "settle:in"); };
        ASSERT_TRUE(takeAway());
        ASSERT_TRUE(FollowUntil([&] { return letGo() && markerListed(); })) << "the link was never let go";
        marker.Close();
        ASSERT_TRUE(FollowUntil([&] { return !markerListed(); })) << "the reports did not settle";
    }

    testalsa::UsbMidiGadget gadget_;
    testalsa::RawMidi gadgetEnd_;  // the far end of the USB cable
};

TEST_F(AlsaDeviceReturn, UsbInputUnpluggedWhileMessagesFlowComesBackByItself)
{
    ASSERT_TRUE(gadget_.Create("Router Return Keys")) << "no USB gadget support (configfs, dummy_hcd)";
    ASSERT_NO_FATAL_FAILURE(PlugGadget());
    testalsa::SeqClient synth("synth");
    ASSERT_GE(synth.AddPort("in", testalsa::kWritable), 0);
    ASSERT_TRUE(gadgetEnd_.Open(gadget_.GadgetDevice()));
    ASSERT_NO_FATAL_FAILURE(Connect("synth:in", gadget_.PortName()));
    {
        testalsa::SteadyWriter writer(gadgetEnd_);
        EXPECT_GE(synth.Receive(3, 5s).size(), 3u) << "nothing forwarded from the USB device";
        ASSERT_NO_FATAL_FAILURE(TakeAway([&] { return gadget_.Unplug(); },
                                         [] { return g_hMidiIn.load() == nullptr; }));
    }
    gadgetEnd_.Close();
    synth.Receive(SIZE_MAX, 200ms);  // what was forwarded before the unplug

    ASSERT_NO_FATAL_FAILURE(PlugGadget());
    ASSERT_TRUE(FollowUntil([] { return g_hMidiIn.load() != nullptr; })) << "the input never came back";
    ASSERT_NE(g_hMidiOut.load(), nullptr);
    ASSERT_TRUE(gadgetEnd_.Open(gadget_.GadgetDevice()));
    EXPECT_EQ(AsMessages(synth.Receive(SIZE_MAX, 300ms)), std::vector<std::string>{})
        << "stale messages after the replug";
    for (const std::string& message : kFresh) ASSERT_TRUE(gadgetEnd_.Write(Hex(message)));
    EXPECT_EQ(AsMessages(synth.Receive(kFresh.size(), 5s)), kFresh) << "forwarding did not resume";
}

TEST_F(AlsaDeviceReturn, UsbOutputUnpluggedWhileMessagesFlowComesBackByItself)
{
    ASSERT_TRUE(gadget_.Create("Router Return Synth")) << "no USB gadget support (configfs, dummy_hcd)";
    ASSERT_NO_FATAL_FAILURE(PlugGadget());
    testalsa::SeqClient player("player");
    const int port = player.AddPort("out", testalsa::kReadable);
    ASSERT_GE(port, 0);
    ASSERT_TRUE(gadgetEnd_.Open(gadget_.GadgetDevice()));
    ASSERT_NO_FATAL_FAILURE(Connect(gadget_.PortName(), "player:out"));

    std::atomic<bool> playing{true};
    std::thread flow([&] {
        for (int i = 0; i < 100000 && playing.load(); ++i) {
            player.Send(port, testalsa::NoteOn(0, 0x3C, 0x64));
            std::this_thread::sleep_for(1ms);
        }
    });
    const auto stopFlow = [&] {
        playing.store(false);
        if (flow.joinable()) flow.join();
    };
    EXPECT_GE(gadgetEnd_.Read(9, 5s).size(), 9u) << "nothing forwarded to the USB device";
    gadgetEnd_.Close();
    TakeAway([&] { return gadget_.Unplug(); }, [] { return g_hMidiOut.load() == nullptr; });
    stopFlow();
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_NO_FATAL_FAILURE(PlugGadget());
    ASSERT_TRUE(FollowUntil([] { return g_hMidiOut.load() != nullptr; })) << "the output never came back";
    ASSERT_NE(g_hMidiIn.load(), nullptr);
    ASSERT_TRUE(gadgetEnd_.Open(gadget_.GadgetDevice()));
    EXPECT_EQ(Messages(gadgetEnd_.Read(SIZE_MAX, 300ms)), std::vector<std::string>{})
        << "stale messages after the replug";
    for (const std::string& message : kFresh) {
        const Bytes bytes = Hex(message);
        ASSERT_TRUE(player.Send(port, testalsa::NoteOn(bytes[0] & 0x0F, bytes[1], bytes[2])));
    }
    EXPECT_EQ(Messages(gadgetEnd_.Read(9, 5s)), kFresh) << "forwarding did not resume";
}

// A program that ends and starts again gets another client number when one
// that started meanwhile took its old number; the link goes back to the
// same names and never to the newcomer.
TEST_F(AlsaDeviceReturn, ClientBackUnderAnotherNumberGetsTheLinkBack)
{
    testalsa::SteadySource player("player", "out", 1ms);
    ASSERT_TRUE(player.Ok());
    auto synth = std::make_unique<testalsa::CountingSink>("synth", "in");
    ASSERT_TRUE(synth->Ok());
    ASSERT_NO_FATAL_FAILURE(Connect("synth:in", "player:out"));
    player.SetNote(1);
    ASSERT_TRUE(testwait::WaitUntil([&] { return synth->LastNoteOn() == 1; })) << "nothing forwarded";

    testalsa::SeqClient observer("observer");
    const std::vector<int> before = testalsa::ClientsNamed(observer.Handle(), "synth");
    ASSERT_EQ(before.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(TakeAway(
        [&] {
            synth.reset();
            return true;
        },
        [] { return g_hMidiOut.load() == nullptr; }));
    testalsa::SeqClient intruder("intruder");
    ASSERT_GE(intruder.AddPort("in", testalsa::kWritable), 0);
    synth = std::make_unique<testalsa::CountingSink>("synth", "in");
    ASSERT_TRUE(synth->Ok());
    const std::vector<int> after = testalsa::ClientsNamed(observer.Handle(), "synth");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0], before[0]) << "the client came back under its old number";
    EXPECT_EQ(intruder.Id(), before[0]) << "the newcomer did not take the old number";

    ASSERT_TRUE(FollowUntil([] { return g_hMidiOut.load() != nullptr; })) << "the output never came back";
    player.SetNote(2);
    EXPECT_TRUE(testwait::WaitUntil([&] { return synth->LastNoteOn() == 2; })) << "forwarding did not resume";
    EXPECT_EQ(intruder.Receive(SIZE_MAX, 100ms).size(), 0u) << "the newcomer on the old number got messages";
}

// Rounds of unplug and replug of a USB device linked both ways (its input
// forwarded back to its output): each round's own message goes round once
// the links are back, nothing older comes with it, no notice, and open files
// and memory stay bounded. ROUTER_ALSA_STORM_ROUNDS sets how many (100 by default).
TEST_F(AlsaDeviceReturn, UnplugAndReplugRounds)
{
    const char* asked = std::getenv("ROUTER_ALSA_STORM_ROUNDS");
    const int rounds = asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) : 100;
    // The fake's record of every call would grow with the rounds and hide
    // what the router itself keeps; nothing here reads it.
    fake.SetLogging(false);
    ASSERT_TRUE(gadget_.Create("Router Storm Loop")) << "no USB gadget support (configfs, dummy_hcd)";
    ASSERT_NO_FATAL_FAILURE(PlugGadget());
    ASSERT_NO_FATAL_FAILURE(Connect(gadget_.PortName(), gadget_.PortName()));

    int filesBefore = 0;
    long memoryBefore = 0;
    for (int round = 0; round < rounds; ++round) {
        if (round == 2) {  // once the first rounds made what is reused
            filesBefore = testdevices::OpenFiles();
            memoryBefore = testdevices::ResidentKiB();
        }
        // A status of its own each round: the kernel leaves out a repeated one.
        const Bytes message = {static_cast<unsigned char>(0x90 | round % 16),
                               static_cast<unsigned char>(round % 128), 0x40};
        ASSERT_TRUE(gadgetEnd_.Open(gadget_.GadgetDevice())) << "round " << round;
        EXPECT_EQ(Messages(gadgetEnd_.Read(SIZE_MAX, 100ms)), std::vector<std::string>{})
            << "round " << round << ": stale messages after the replug";
        ASSERT_TRUE(gadgetEnd_.Write(message)) << "round " << round;
        ASSERT_EQ(Messages(gadgetEnd_.Read(3, 5s)), Messages(message))
            << "round " << round << ": forwarding did not resume";
        gadgetEnd_.Close();
        ASSERT_NO_FATAL_FAILURE(TakeAway([&] { return gadget_.Unplug(); },
                                         [] { return g_hMidiIn.load() == nullptr && g_hMidiOut.load() == nullptr; }))
            << "round " << round;
        ASSERT_NO_FATAL_FAILURE(PlugGadget()) << "round " << round;
        ASSERT_TRUE(FollowUntil([] { return g_hMidiIn.load() != nullptr && g_hMidiOut.load() != nullptr; }))
            << "round " << round << ": the links never came back";
        ASSERT_TRUE(fake.Notices().empty()) << "round " << round;
    }
    if (rounds > 2) {
        EXPECT_LE(testdevices::OpenFiles(), filesBefore + 4) << "open files grow with the rounds";
        EXPECT_LE(testdevices::ResidentKiB(), memoryBefore + 16 * 1024) << "memory grows with the rounds";
    }
    std::printf("%d rounds; %d reports handled\n", rounds, handled_);
}

}  // namespace
