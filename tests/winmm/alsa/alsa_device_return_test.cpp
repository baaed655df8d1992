// Devices that go away on the kernel's sequencer while the router is linked
// to them and come back: a USB MIDI device unplugged and plugged back while
// messages flow, a client that ends and starts again under another client
// number. The link comes back from the driver's own reports alone, handled
// as the router window handles WM_DEVICECHANGE; no notice is shown.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "delivery.h"
#include "held_input.h"
#include "link_judge.h"
#include "midi_text.h"
#include "numbered_events.h"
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

// Plays from a client's port every 2 ms until stopped: numbered messages
// counting up from `first` (at most kMostNumbered in all), or one again and
// again.
constexpr unsigned kMostNumbered = 12'000;
class Player {
public:
    Player(testalsa::SeqClient& client, int port, unsigned first, bool counting)
        : thread_([this, &client, port, first, counting] {
              for (next_ = first; next_ < kMostNumbered && !stop_.load(); next_ += counting) {
                  client.Send(port, testalsa::Numbered(next_.load()));
                  std::this_thread::sleep_for(2ms);
              }
          })
    {
    }
    ~Player() { Stop(); }
    // The number after the last one sent.
    unsigned Stop()
    {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        return next_.load();
    }
    unsigned Next() const { return next_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> next_{0};
    std::thread thread_;
};

// A synth that keeps the number of every message it gets (-1 for one that
// is no numbered message), in order; read on a thread of its own, so that
// its queue never overflows.
class RecordingSynth {
public:
    explicit RecordingSynth(const std::string& name) : client_(name)
    {
        port_ = client_.Ok() ? client_.AddPort("in", testalsa::kWritable) : -1;
        if (port_ < 0) return;
        thread_ = std::thread([this] {
            while (!stop_.load())
                for (const snd_seq_event_t& event : client_.Receive(SIZE_MAX, 10ms)) {
                    // Not the sequencer's word of the port's subscriptions.
                    if (event.type >= SND_SEQ_EVENT_CLIENT_START) continue;
                    std::lock_guard lock(mutex_);
                    numbers_.push_back({testalsa::NumberOf(event), std::nullopt});
                }
        });
    }
    ~RecordingSynth()
    {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    bool Ok() const { return port_ >= 0; }
    std::vector<linkjudge::Arrived> Numbers() const
    {
        std::lock_guard lock(mutex_);
        return numbers_;
    }
    // The link judge's word on what arrived against the numbers 0 to count - 1.
    std::string Judged(unsigned count) const
    {
        return linkjudge::Judge(linkjudge::SentInTurn(0, count), Numbers(), {}).fault;
    }
    bool WaitFor(std::size_t count) const
    {
        return testwait::WaitUntil([&] { return Numbers().size() >= count; });
    }

private:
    testalsa::SeqClient client_;
    int port_ = -1;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<linkjudge::Arrived> numbers_;
    std::thread thread_;
};

class AlsaDeviceReturn : public testdevices::RouterWindowTest {
protected:
    void TearDown() override
    {
        // The shared fixture's end, but for the notices a test expects.
        watch.Disconnect();
        device_change::SetListener(nullptr);
        for (const fake::Notice& notice : fake.Notices())
            if (notice.text != expectedNotice_) ADD_FAILURE() << "notice: " << notice.title << ": " << notice.text;
        gadgetEnd_.Close();
        gadget_.Remove();
    }

    void PlugGadget()
    {
        ASSERT_TRUE(gadget_.PlugAndWaitForCard());
        ASSERT_GE(testdevices::WaitForInput(gadget_.PortName()), 0) << "the USB device did not show up";
    }

    // Makes a change and waits until `until` holds and every report that
    // came of it is handled: a marker client, there before the change, leaves
    // the lists only after them.
    void Settle(const std::function<bool()>& change, const std::function<bool()>& until, const char* what)
    {
        testalsa::SeqClient marker("settle");
        ASSERT_GE(marker.AddPort("in", testalsa::kWritable), 0);
        const auto markerListed = [&] { return testdevices::Offered(fake.Entries(outputList.m_hWnd), "settle:in"); };
        ASSERT_TRUE(change());
        ASSERT_TRUE(FollowUntil([&] { return until() && markerListed(); })) << what;
        marker.Close();
        ASSERT_TRUE(FollowUntil([&] { return !markerListed(); })) << "the reports did not settle";
    }

    // Takes a device away and waits until the links are let go and the
    // reports settled. What brings the links back is then the device's own
    // return, not a late report.
    void TakeAway(const std::function<bool()>& takeAway, const std::function<bool()>& letGo)
    {
        Settle(takeAway, letGo, "the link was never let go");
    }

    bool InputListed(const std::string& name) { return testdevices::Offered(fake.Entries(inputList.m_hWnd), name); }
    bool OutputListed(const std::string& name) { return testdevices::Offered(fake.Entries(outputList.m_hWnd), name); }

    testalsa::UsbMidiGadget gadget_;
    testalsa::RawMidi gadgetEnd_;  // the far end of the USB cable
    std::string expectedNotice_;  // the text of a notice that is no failure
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
        if (!testdevices::kResidentMemoryGrowsByDesign) {
            EXPECT_LE(testdevices::ResidentKiB(), memoryBefore + 16 * 1024) << "memory grows with the rounds";
        }
    }
    std::printf("%d rounds; %d reports handled; resident memory grew %ld KiB after the first two\n", rounds,
                handled_, rounds > 2 ? testdevices::ResidentKiB() - memoryBefore : 0L);
}

// Two clients of one name and port name, as two units of one model: the
// first listed is "twin:out", the other "2- twin:out" for as long as it is
// there. Linked to the second, the first leaves and comes back (after ours
// in the sequencer's order, where a count by place would swap the names):
// our link stays, nothing of ours is lost, the other is never heard. Ours
// leaves: the other is not opened in its place. Ours comes back under its
// old number: it is linked again.
TEST_F(AlsaDeviceReturn, TwinsKeepTheirNamesAndOnlyOursIsEverLinked)
{
    // What the other twin plays: no number of ours comes near it.
    constexpr unsigned kOthers = 16'383;
    struct Twin {
        testalsa::SeqClient client{"twin"};
        int port = client.AddPort("out", testalsa::kReadable);
    };
    auto other = std::make_unique<Twin>();
    auto ours = std::make_unique<Twin>();
    ASSERT_TRUE(other->port >= 0 && ours->port >= 0);
    ASSERT_LT(other->client.Id(), ours->client.Id()) << "the sequencer did not number clients in turn";
    auto otherPlays = std::make_unique<Player>(other->client, other->port, kOthers, false);
    RecordingSynth synth("synth");
    ASSERT_TRUE(synth.Ok());
    ASSERT_NO_FATAL_FAILURE(Connect("synth:in", "2- twin:out"));
    const HMIDIIN linked = g_hMidiIn.load();
    const auto namesKept = [&] { return InputListed("2- twin:out") && InputListed("twin:out"); };

    unsigned played = 0;
    {
        Player oursPlays(ours->client, ours->port, 0, true);
        ASSERT_TRUE(synth.WaitFor(10)) << "nothing forwarded";
        ASSERT_NO_FATAL_FAILURE(Settle(
            [&] {
                otherPlays.reset();
                other.reset();
                return true;
            },
            [&] { return !InputListed("twin:out"); }, "\"twin:out\" stayed listed: ours took it, or the departure went unheard"));
        EXPECT_EQ(g_hMidiIn.load(), linked) << "our link was let go when the other twin left";
        EXPECT_TRUE(InputListed("2- twin:out")) << "ours lost its number when the other twin left";
        // Clients with no ports hold every free number below ours.
        std::vector<std::unique_ptr<testalsa::SeqClient>> holders;
        while (holders.size() < 64 && (holders.empty() || holders.back()->Id() < ours->client.Id()))
            holders.push_back(std::make_unique<testalsa::SeqClient>("holder"));
        ASSERT_NO_FATAL_FAILURE(Settle(
            [&] {
                other = std::make_unique<Twin>();
                otherPlays = std::make_unique<Player>(other->client, other->port, kOthers, false);
                return other->port >= 0;
            },
            namesKept, "the other twin's return did not reach the lists as \"twin:out\""));
        ASSERT_GT(other->client.Id(), ours->client.Id());
        EXPECT_EQ(g_hMidiIn.load(), linked) << "our link was let go when the other twin came back";
        ASSERT_TRUE(synth.WaitFor(oursPlays.Next() + 10)) << "forwarding stopped";
        played = oursPlays.Stop();
    }
    ASSERT_TRUE(synth.WaitFor(played));
    EXPECT_EQ(synth.Judged(played), "") << "ours lost or reordered messages, or the other was heard";

    ASSERT_NO_FATAL_FAILURE(TakeAway([&] { ours.reset(); return true; }, [&] { return g_hMidiIn.load() != linked; }));
    EXPECT_EQ(g_hMidiIn.load(), nullptr) << "the other twin was opened in our place";
    EXPECT_TRUE(InputListed("twin:out"));
    EXPECT_FALSE(InputListed("2- twin:out"));

    ours = std::make_unique<Twin>();
    ASSERT_GE(ours->port, 0);
    ASSERT_TRUE(FollowUntil([] { return g_hMidiIn.load() != nullptr; })) << "ours was not linked again";
    EXPECT_TRUE(namesKept()) << "ours did not get its number back";
    {
        Player oursPlays(ours->client, ours->port, played, true);
        ASSERT_TRUE(synth.WaitFor(played + 10)) << "forwarding did not resume";
        played = oursPlays.Stop();
    }
    ASSERT_TRUE(synth.WaitFor(played));
    EXPECT_EQ(synth.Judged(played), "") << "ours lost or reordered messages, or the other was heard";
}

// The reader held inside a report, as a reader that lags; releasing it
// lets it read on.
class ReaderHold {
public:
    ReaderHold() { device_change::SetListener(&Report); }
    ~ReaderHold()
    {
        Release();
        device_change::SetListener(&testdevices::CountReport);
    }
    void Arm()
    {
        std::lock_guard lock(The().mutex);
        The().armed = true;
        The().held = false;
    }
    bool WaitUntilHeld()
    {
        std::unique_lock lock(The().mutex);
        return The().changed.wait_for(lock, 5s, [] { return The().held; });
    }
    void Release()
    {
        std::lock_guard lock(The().mutex);
        The().armed = false;
        The().changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool armed = false;
        bool held = false;
    };
    // The seam takes a plain function, so the state is the process's.
    static State& The()
    {
        static State state;
        return state;
    }
    static void Report() noexcept
    {
        testdevices::CountReport();
        std::unique_lock lock(The().mutex);
        if (!The().armed) return;
        The().held = true;
        The().changed.notify_all();
        The().changed.wait(lock, [] { return !The().armed; });
    }
};

// The keyboard floods our input while the reader lags, and leaves: the
// sequencer drops our queue, the announcement of its departure with it.
// The link is let go all the same, and the lists follow.
TEST_F(AlsaDeviceReturn, InputThatLeavesDuringAnOverflowIsLetGoAndTheListsFollow)
{
    auto flood = std::make_unique<testalsa::SeqClient>("flood");
    const int port = flood->AddPort("out", testalsa::kReadable);
    ASSERT_GE(port, 0);
    RecordingSynth synth("synth");
    ASSERT_TRUE(synth.Ok());
    ASSERT_NO_FATAL_FAILURE(Connect("synth:in", "flood:out"));
    ASSERT_TRUE(flood->Send(port, testalsa::Numbered(1)));
    ASSERT_TRUE(synth.WaitFor(1)) << "nothing forwarded";

    const std::uint64_t overflowsBefore = winmm::InputOverflows();
    {
        ReaderHold hold;
        // Held in the report of a port's arrival, the last news it read:
        // no report but the overflow's can follow the release.
        const int reportsBefore = testdevices::Reports().load();
        testalsa::SeqClient poke("poke");
        ASSERT_TRUE(testwait::WaitUntil([&] { return testdevices::Reports().load() > reportsBefore; }))
            << "a client's arrival made no report";
        hold.Arm();
        ASSERT_GE(poke.AddPort("in", testalsa::kWritable), 0);
        ASSERT_TRUE(hold.WaitUntilHeld()) << "a port's arrival made no report";
        unsigned sent = 1;
        while (sent < 16'000 && flood->Send(port, testalsa::Numbered(sent))) ++sent;
        ASSERT_LT(sent, 16'000u) << "the sequencer never refused: nothing overflowed";
        flood.reset();
        // What was reported so far came before the departure: only a report
        // made after the release may bring the window to look.
        handled_ = testdevices::Reports().load();
    }
    ASSERT_TRUE(FollowUntil([&] { return g_hMidiIn.load() == nullptr && !InputListed("flood:out"); }))
        << "link " << (g_hMidiIn.load() == nullptr ? "let go" : "kept") << ", flood:out "
        << (InputListed("flood:out") ? "still listed" : "gone");
    EXPECT_EQ(winmm::InputOverflows() - overflowsBefore, 1u) << "no overflow: the test proves nothing";
    EXPECT_NE(g_hMidiOut.load(), nullptr);
    // The loss itself is told, once, as for any overflow.
    ASSERT_TRUE(fake.WaitForNotices(1)) << "the loss was not told";
    const std::vector<fake::Notice> notices = fake.Notices();
    EXPECT_EQ(notices.size(), 1u);
    expectedNotice_ = notices[0].text;
    EXPECT_NE(expectedNotice_.find("more data"), std::string::npos) << expectedNotice_;
}

// A device leaves and comes back (a program restarted, under a new client
// number) before the window looks: the names are the same as before, yet
// the old link is dead; the window's first look links the device again.
TEST_F(AlsaDeviceReturn, DeviceBackBeforeTheWindowLooksIsLinkedAgain)
{
    const struct {
        const char* what;
        bool input;  // which end leaves
    } cases[] = {{"the input", true}, {"the output", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tag = c.input ? "in" : "out";
        auto player = std::make_unique<testalsa::SeqClient>("player-" + tag);
        int port = player->AddPort("out", testalsa::kReadable);
        auto synth = std::make_unique<RecordingSynth>("synth-" + tag);
        ASSERT_TRUE(port >= 0 && synth->Ok());
        ASSERT_NO_FATAL_FAILURE(Connect("synth-" + tag + ":in", "player-" + tag + ":out"));
        ASSERT_TRUE(player->Send(port, testalsa::Numbered(1)));
        ASSERT_TRUE(synth->WaitFor(1)) << "nothing forwarded";
        const HMIDIIN input = g_hMidiIn.load();
        const HMIDIOUT output = g_hMidiOut.load();

        // Away and back, with no report handled meanwhile.
        if (c.input) {
            player.reset();
            player = std::make_unique<testalsa::SeqClient>("player-" + tag);
            port = player->AddPort("out", testalsa::kReadable);
        } else {
            synth.reset();
            synth = std::make_unique<RecordingSynth>("synth-" + tag);
        }
        ASSERT_TRUE(port >= 0 && synth->Ok());
        ASSERT_TRUE(FollowUntil([&] {
            return c.input ? g_hMidiIn.load() != input && g_hMidiIn.load() != nullptr
                           : g_hMidiOut.load() != output && g_hMidiOut.load() != nullptr;
        })) << "the link was not made again";
        ASSERT_TRUE(player->Send(port, testalsa::Numbered(2)));
        EXPECT_TRUE(testwait::WaitUntil([&] {
            const std::vector<linkjudge::Arrived> numbers = synth->Numbers();
            return !numbers.empty() && numbers.back().number == 2;
        })) << "forwarding did not resume";
        watch.Disconnect();
    }
}

// What a synth would hear among what arrives at a client (not the
// sequencer's word of its subscriptions), until `count` such events came or
// the timeout passed.
std::vector<snd_seq_event_t> HeardBy(testalsa::SeqClient& client, std::size_t count,
                                           std::chrono::milliseconds timeout)
{
    std::vector<snd_seq_event_t> notes;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (notes.size() < count && std::chrono::steady_clock::now() < deadline)
        for (const snd_seq_event_t& event : client.Receive(1, 50ms))
            if (event.type < SND_SEQ_EVENT_CLIENT_START) notes.push_back(event);
    return notes;
}

// A keyboard that ends in the middle of a chord: the synth gets a note-off
// for each note at once, and nothing else; the output stays linked.
TEST_F(AlsaDeviceReturn, AKeyboardThatEndsMidChordLeavesNoNoteSounding)
{
    testalsa::SeqClient keys("chord-keys");
    const int port = keys.AddPort("out", testalsa::kReadable);
    ASSERT_GE(port, 0);
    testalsa::SeqClient synth("synth");
    ASSERT_GE(synth.AddPort("in", testalsa::kWritable), 0);
    ASSERT_NO_FATAL_FAILURE(Connect("synth:in", "chord-keys:out"));
    const unsigned char chord[] = {60, 64, 67};
    for (unsigned char note : chord) {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        snd_seq_ev_set_noteon(&event, 0, note, 100);
        ASSERT_TRUE(keys.Send(port, event));
    }
    ASSERT_EQ(HeardBy(synth, 3, 5s).size(), 3u) << "the chord never arrived";

    keys.Close();
    ASSERT_TRUE(FollowUntil([] { return g_hMidiIn.load() == nullptr; })) << "the input was never let go";
    const std::vector<snd_seq_event_t> released = HeardBy(synth, 3, 5s);
    ASSERT_EQ(released.size(), 3u) << "the notes were not released";
    for (std::size_t n = 0; n < released.size(); ++n) {
        const bool noteOff = released[n].type == SND_SEQ_EVENT_NOTEOFF ||
                             (released[n].type == SND_SEQ_EVENT_NOTEON && released[n].data.note.velocity == 0);
        EXPECT_TRUE(noteOff) << "event " << n << " is of type " << int{released[n].type};
        EXPECT_EQ(released[n].data.note.note, chord[n]) << "event " << n;
        EXPECT_EQ(released[n].data.note.channel, 0) << "event " << n;
    }
    EXPECT_TRUE(HeardBy(synth, 1, 300ms).empty()) << "more than the releases was sent";
    EXPECT_NE(g_hMidiOut.load(), nullptr) << "the output stays for the keyboard's return";
}

}  // namespace
