// The ALSA driver on the kernel's sequencer, through the winmm calls: which
// departures break a link and which do not, one sequencer client however
// often the devices are counted, devices with the same names told apart,
// and the events other programs send arriving as the messages they stand for.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "alsa_driver.h"
#include "device_numbers.h"
#include "result_names.h"
#include "seq_client.h"
#include "usb_gadget.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;
using testalsa::SeqClient;

// An input opened with a function callback that records its messages.
class RecordedInput {
public:
    RecordedInput() = default;
    RecordedInput(const RecordedInput&) = delete;
    RecordedInput& operator=(const RecordedInput&) = delete;
    ~RecordedInput() { Close(); }

    MMRESULT Open(int number)
    {
        if (number < 0) return MMSYSERR_BADDEVICEID;
        const MMRESULT result = midiInOpen(&handle_, static_cast<UINT>(number), reinterpret_cast<DWORD_PTR>(&Proc),
                                           reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
        return result != MMSYSERR_NOERROR ? result : midiInStart(handle_);
    }
    void Close()
    {
        if (handle_ == nullptr) return;
        midiInReset(handle_);
        midiInClose(handle_);
        handle_ = nullptr;
    }
    HMIDIIN Handle() const { return handle_; }
    std::vector<DWORD> Messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    bool WaitForMessages(std::size_t count) const
    {
        return testwait::WaitUntil([&] { return Messages().size() >= count; });
    }

private:
    static void CALLBACK Proc(HMIDIIN, UINT kind, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
    {
        if (kind != MIM_DATA) return;
        auto* self = reinterpret_cast<RecordedInput*>(instance);
        std::lock_guard lock(self->mutex_);
        self->messages_.push_back(static_cast<DWORD>(param1));
    }

    HMIDIIN handle_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<DWORD> messages_;
};

class OpenOutput {
public:
    ~OpenOutput() { Close(); }
    MMRESULT Open(int number)
    {
        return number < 0 ? MMSYSERR_BADDEVICEID : midiOutOpen(&handle_, static_cast<UINT>(number), 0, 0, CALLBACK_NULL);
    }
    void Close()
    {
        if (handle_ != nullptr) midiOutClose(handle_);
        handle_ = nullptr;
    }
    HMIDIOUT Handle() const { return handle_; }

private:
    HMIDIOUT handle_ = nullptr;
};

// Who reads from a port (`sender`), seen from the sequencer: the address of
// the subscriber that belongs to `client`.
bool SubscriberOf(snd_seq_t* seq, snd_seq_addr_t sender, int client, snd_seq_addr_t& found, bool readers)
{
    snd_seq_query_subscribe_t* query;
    snd_seq_query_subscribe_alloca(&query);
    snd_seq_query_subscribe_set_root(query, &sender);
    snd_seq_query_subscribe_set_type(query, readers ? SND_SEQ_QUERY_SUBS_READ : SND_SEQ_QUERY_SUBS_WRITE);
    snd_seq_query_subscribe_set_index(query, 0);
    while (snd_seq_query_port_subscribers(seq, query) >= 0) {
        const snd_seq_addr_t* other = snd_seq_query_subscribe_get_addr(query);
        if (other->client == client) {
            found = *other;
            return true;
        }
        snd_seq_query_subscribe_set_index(query, snd_seq_query_subscribe_get_index(query) + 1);
    }
    return false;
}

bool Unsubscribe(snd_seq_t* by, snd_seq_addr_t sender, snd_seq_addr_t dest)
{
    snd_seq_port_subscribe_t* subscription;
    snd_seq_port_subscribe_alloca(&subscription);
    snd_seq_port_subscribe_set_sender(subscription, &sender);
    snd_seq_port_subscribe_set_dest(subscription, &dest);
    return snd_seq_unsubscribe_port(by, subscription) >= 0;
}

int RouterClient(snd_seq_t* seq)
{
    const std::vector<int> clients = testalsa::ClientsNamed(seq, "midi-router");
    return clients.size() == 1 ? clients[0] : -1;
}

// One row's world: a source and a monitor linked through our input and
// output, another program, and a sentinel output whose departure tells that
// the announcements before it have been handled: a send answers from what
// the announcements said (a state asked for is the sequencer's own).
struct Scene {
    explicit Scene(int row)
        : tag(std::to_string(row)), source("source-" + tag), monitor("monitor-" + tag), sentinel("sentinel-" + tag),
          other("other-" + tag)
    {
    }
    std::string tag;
    SeqClient source;
    SeqClient monitor;
    SeqClient sentinel;
    SeqClient other;
    int sourcePort = -1;
    int monitorPort = -1;
    int sentinelPort = -1;
    int otherPort = -1;
    RecordedInput input;
    OpenOutput sentinelOutput;
    OpenOutput output;

    snd_seq_addr_t SourceAddress() const { return {static_cast<unsigned char>(source.Id()), static_cast<unsigned char>(sourcePort)}; }
    snd_seq_addr_t MonitorAddress() const { return {static_cast<unsigned char>(monitor.Id()), static_cast<unsigned char>(monitorPort)}; }
    snd_seq_addr_t OtherAddress() const { return {static_cast<unsigned char>(other.Id()), static_cast<unsigned char>(otherPort)}; }
};

std::string Name(MMRESULT result)
{
    return winmm::ResultName(result);
}

enum class Lost { Nothing, Input, Output };

struct Departure {
    const char* what;
    std::function<bool(Scene&)> happen;
    Lost lost;
};

const Departure kDepartures[] = {
    {"the input's port goes", [](Scene& s) { s.source.RemovePort(s.sourcePort); return true; }, Lost::Input},
    {"the input's program ends", [](Scene& s) { s.source.Close(); return true; }, Lost::Input},
    {"another program cuts our link with the input",
     [](Scene& s) {
         snd_seq_addr_t ours{};
         return SubscriberOf(s.other.Handle(), s.SourceAddress(), RouterClient(s.other.Handle()), ours, true) &&
                Unsubscribe(s.other.Handle(), s.SourceAddress(), ours);
     },
     Lost::Input},
    {"another program leaves the same input",
     [](Scene& s) {
         return snd_seq_connect_from(s.other.Handle(), s.otherPort, s.source.Id(), s.sourcePort) >= 0 &&
                snd_seq_disconnect_from(s.other.Handle(), s.otherPort, s.source.Id(), s.sourcePort) >= 0;
     },
     Lost::Nothing},
    {"the output's port goes", [](Scene& s) { s.monitor.RemovePort(s.monitorPort); return true; }, Lost::Output},
    {"the output's program ends", [](Scene& s) { s.monitor.Close(); return true; }, Lost::Output},
    {"another program cuts our link with the output",
     [](Scene& s) {
         snd_seq_addr_t ours{};
         return SubscriberOf(s.other.Handle(), s.MonitorAddress(), RouterClient(s.other.Handle()), ours, false) &&
                Unsubscribe(s.other.Handle(), ours, s.MonitorAddress());
     },
     Lost::Output},
    {"another program leaves the same output",
     [](Scene& s) {
         return snd_seq_connect_to(s.other.Handle(), s.otherPort, s.monitor.Id(), s.monitorPort) >= 0 &&
                snd_seq_disconnect_to(s.other.Handle(), s.otherPort, s.monitor.Id(), s.monitorPort) >= 0;
     },
     Lost::Nothing},
};

TEST(AlsaLinks, OnlyTheDepartureOfALinksOwnEndOrSubscriptionBreaksIt)
{
    int row = 0;
    for (const Departure& departure : kDepartures) {
        SCOPED_TRACE(departure.what);
        Scene s(++row);
        ASSERT_TRUE(s.source.Ok() && s.monitor.Ok() && s.sentinel.Ok() && s.other.Ok());
        s.sourcePort = s.source.AddPort("out", testalsa::kReadable);
        s.monitorPort = s.monitor.AddPort("in", testalsa::kWritable);
        s.sentinelPort = s.sentinel.AddPort("in", testalsa::kWritable);
        s.otherPort = s.other.AddPort("port", testalsa::kReadable | testalsa::kWritable);
        ASSERT_EQ(s.output.Open(testdevices::WaitForOutput("monitor-" + s.tag + ":in")), MMSYSERR_NOERROR);
        ASSERT_EQ(s.input.Open(testdevices::WaitForInput("source-" + s.tag + ":out")), MMSYSERR_NOERROR);
        ASSERT_EQ(s.sentinelOutput.Open(testdevices::WaitForOutput("sentinel-" + s.tag + ":in")), MMSYSERR_NOERROR);
        ASSERT_TRUE(s.source.Send(s.sourcePort, testalsa::NoteOn(0, 60, 1)));
        ASSERT_TRUE(s.input.WaitForMessages(1));

        ASSERT_TRUE(departure.happen(s));
        // Whatever was announced before the sentinel leaves has been handled
        // once a send to it says it is gone.
        s.sentinel.RemovePort(s.sentinelPort);
        EXPECT_TRUE(testwait::WaitUntil(
            [&] { return midiOutShortMsg(s.sentinelOutput.Handle(), 0x00403C90) == MIDIERR_NODEVICE; }));

        const MMRESULT inputState = midiInStart(s.input.Handle());
        const MMRESULT outputState = midiOutShortMsg(s.output.Handle(), 0x00403C90);
        EXPECT_EQ(Name(inputState), Name(departure.lost == Lost::Input ? MIDIERR_NODEVICE : MMSYSERR_NOERROR))
            << "midiInStart";
        EXPECT_EQ(Name(outputState), Name(departure.lost == Lost::Output ? MIDIERR_NODEVICE : MMSYSERR_NOERROR))
            << "midiOutShortMsg";
        if (departure.lost != Lost::Input) {
            const std::size_t before = s.input.Messages().size();
            ASSERT_TRUE(s.source.Send(s.sourcePort, testalsa::NoteOn(0, 61, 1)));
            EXPECT_TRUE(s.input.WaitForMessages(before + 1)) << "the input no longer forwards";
        }
        // A dead link still closes.
        s.input.Close();
        s.sentinelOutput.Close();
        s.output.Close();
    }
}

TEST(AlsaLinks, CountingDevicesKeepsOneSequencerClient)
{
    SeqClient observer("observer");
    ASSERT_TRUE(observer.Ok());
    const int port = observer.AddPort("announcements", SND_SEQ_PORT_CAP_WRITE);
    ASSERT_GE(port, 0);
    ASSERT_GE(snd_seq_connect_from(observer.Handle(), port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE), 0);
    midiOutGetNumDevs();
    std::vector<int> seen;
    ASSERT_TRUE(testalsa::DrainAnnouncements(observer, port, seen));

    seen.clear();
    for (int i = 0; i < 3; ++i) {
        midiOutGetNumDevs();
        midiInGetNumDevs();
    }
    ASSERT_TRUE(testalsa::DrainAnnouncements(observer, port, seen));
    for (int type : seen)
        EXPECT_TRUE(type != SND_SEQ_EVENT_CLIENT_START && type != SND_SEQ_EVENT_CLIENT_EXIT)
            << "a count opened or closed a sequencer client (announcement " << type << ")";
    EXPECT_EQ(testalsa::ClientsNamed(observer.Handle(), "midi-router").size(), 1u);
}

TEST(AlsaDevices, TwoDevicesWithTheSameNamesAreToldApartAndOpenedAsShown)
{
    SeqClient first("Twin"), second("Twin");
    ASSERT_TRUE(first.Ok() && second.Ok());
    const int firstPort = first.AddPort("Twin MIDI 1", testalsa::kReadable);
    const int secondPort = second.AddPort("Twin MIDI 1", testalsa::kReadable);
    ASSERT_GE(firstPort, 0);
    ASSERT_GE(secondPort, 0);

    // Every entry of the list reads differently.
    const int firstNumber = testdevices::WaitForInput("Twin MIDI 1");
    const int secondNumber = testdevices::WaitForInput("2- Twin MIDI 1");
    ASSERT_GE(firstNumber, 0);
    ASSERT_GE(secondNumber, 0) << "the second twin has no name of its own";
    std::set<std::string> names;
    const UINT count = midiInGetNumDevs();
    for (UINT n = 0; n < count; ++n) {
        MIDIINCAPSA caps{};
        ASSERT_EQ(midiInGetDevCapsA(n, &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_TRUE(names.insert(caps.szPname).second) << "two entries read " << caps.szPname;
    }

    // The first twin is the one of the lower client number, as listed.
    const struct {
        int number;
        DWORD note;  // what that twin sends
    } cases[] = {{firstNumber, first.Id() < second.Id() ? 1u : 2u}, {secondNumber, first.Id() < second.Id() ? 2u : 1u}};
    for (const auto& c : cases) {
        RecordedInput input;
        ASSERT_EQ(input.Open(c.number), MMSYSERR_NOERROR);
        ASSERT_TRUE(first.Send(firstPort, testalsa::NoteOn(0, 1, 1)));
        ASSERT_TRUE(second.Send(secondPort, testalsa::NoteOn(0, 2, 1)));
        // Then once more from each, so that the first message is surely in.
        ASSERT_TRUE(first.Send(firstPort, testalsa::NoteOn(0, 1, 1)));
        ASSERT_TRUE(second.Send(secondPort, testalsa::NoteOn(0, 2, 1)));
        ASSERT_TRUE(input.WaitForMessages(2));
        for (DWORD message : input.Messages()) EXPECT_EQ((message >> 8) & 0xFF, c.note) << "device " << c.number;
    }
}

TEST(AlsaEvents, EventsOtherProgramsSendArriveAsTheMessagesTheyStandFor)
{
    SeqClient sender("sender");
    ASSERT_TRUE(sender.Ok());
    const int port = sender.AddPort("out", testalsa::kReadable);
    RecordedInput input;
    ASSERT_EQ(input.Open(testdevices::WaitForInput("sender:out")), MMSYSERR_NOERROR);

    using testalsa::Controller;
    const snd_seq_event_t events[] = {
        Controller(SND_SEQ_EVENT_CONTROL14, 1, 7, 0x1234),
        Controller(SND_SEQ_EVENT_NONREGPARAM, 2, 0x0102, 0x0304),
        Controller(SND_SEQ_EVENT_REGPARAM, 3, 0, 2 << 7),
    };
    for (const snd_seq_event_t& event : events) ASSERT_TRUE(sender.Send(port, event));
    // A note with a duration only travels through a queue, where the
    // sequencer turns it into its note-on and note-off.
    ASSERT_TRUE(sender.SendQueued(port, testalsa::NoteWithDuration(4, 60, 100, 0x22, 30)));
    const std::vector<DWORD> expected = {
        0x2407B1, 0x3427B1,                        // controller 7, coarse and fine
        0x0263B2, 0x0262B2, 0x0606B2, 0x0426B2,    // NRPN 0x0102 = 0x0304
        0x0065B3, 0x0064B3, 0x0206B3, 0x0026B3,    // RPN 0 = 2 semitones
        0x643C94,                                  // the note: on now,
        0x223C84,                                  // off 30 ms later
    };
    ASSERT_TRUE(input.WaitForMessages(expected.size()));
    EXPECT_EQ(input.Messages(), expected);
}

// What the kernel tells of a USB card's place is in its unit, which is the
// same when it is plugged back: what numbers it among twins of its model.
TEST(AlsaDevices, AUsbDevicesUnitTellsItsPlaceAndStaysWhenPluggedBack)
{
    testalsa::UsbMidiGadget gadget;
    ASSERT_TRUE(gadget.Create("Router Place Keys")) << "no USB gadget support (configfs, dummy_hcd)";
    // A driver of its own, for its lists alone.
    const std::unique_ptr<winmm::Driver> driver = winmm::alsa::AlsaDriver::Create();
    ASSERT_NE(driver, nullptr);
    const auto listedUnit = [&] {
        for (const winmm::Device& device : driver->List(winmm::Direction::Input))
            if (device.name == gadget.PortName()) return device.unit;
        return std::string();
    };
    std::string units[2];
    for (std::string& unit : units) {
        ASSERT_TRUE(gadget.PlugAndWaitForCard());
        // The card's control device may come a moment after its port: its
        // place shows at a later look.
        ASSERT_TRUE(testwait::WaitUntil([&] { return (unit = listedUnit()).find(" at usb-") != std::string::npos; }))
            << "the USB device never showed with its place: " << unit;
        ASSERT_TRUE(gadget.Unplug());
        ASSERT_TRUE(testwait::WaitUntil([&] { return listedUnit().empty(); })) << "the USB device never left";
    }
    EXPECT_NE(units[0].find(" at usb-"), std::string::npos) << units[0];
    EXPECT_EQ(units[1], units[0]);
}

}  // namespace
