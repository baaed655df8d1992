// The parts of the ALSA sequencer driver that need no sequencer: which
// ports make the device lists, their names, which port an entry opens, and
// messages as events and back, with fixed event values.
#include <gtest/gtest.h>

#include "alsa_driver.h"

namespace {

using winmm::Direction;
using winmm::alsa::PortRecord;

constexpr unsigned kRead = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned kWrite = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned kMidi = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE;
constexpr int kOurs = 130;

const std::vector<PortRecord> kPorts = {
    {0, 1, kRead, 0, "System", "Announce"},
    {14, 0, kRead | kWrite, kMidi, "Midi Through", "Midi Through Port-0"},
    {20, 0, kRead, kMidi, "Keyboard", "Keyboard MIDI 1"},
    {24, 0, kWrite, SND_SEQ_PORT_TYPE_SYNTH, "Synth", "Synth Port"},
    {25, 0, kWrite, SND_SEQ_PORT_TYPE_SYNTH, "FluidSynth", "Synth input port (1234:0)"},
    {28, 0, SND_SEQ_PORT_CAP_READ, kMidi, "Closed", "read but not subscribable"},
    {32, 0, kRead | SND_SEQ_PORT_CAP_NO_EXPORT, kMidi, "Hidden", "not exported"},
    {36, 0, kRead, SND_SEQ_PORT_TYPE_APPLICATION, "Sequencer", "Sequencer out"},
    {40, 0, kRead, 0, "Odd", "no type at all"},
    {kOurs, 0, kRead | kWrite, kMidi, "midi-router", "in"},
};

std::vector<std::string> Names(const std::vector<PortRecord>& ports)
{
    std::vector<std::string> names;
    for (const winmm::Device& device : winmm::alsa::DevicesOf(ports)) names.push_back(device.name);
    return names;
}

TEST(AlsaPorts, ListsOtherClientsMidiPortsThatOfferTheSubscription)
{
    EXPECT_EQ(Names(winmm::alsa::FilterPorts(kPorts, kOurs, Direction::Input)),
              (std::vector<std::string>{"Midi Through Port-0", "Keyboard MIDI 1", "Sequencer out"}));
    EXPECT_EQ(Names(winmm::alsa::FilterPorts(kPorts, kOurs, Direction::Output)),
              (std::vector<std::string>{"Midi Through Port-0", "Synth Port", "FluidSynth:Synth input port (12"}));
}

TEST(AlsaPorts, NamesShowClientAndPortCutToWhatACapabilityRecordHolds)
{
    const struct {
        PortRecord port;
        const char* name;
    } cases[] = {
        {{20, 0, kRead, kMidi, "Keyboard", "Keyboard MIDI 1"}, "Keyboard MIDI 1"},
        {{20, 0, kRead, kMidi, "Keyboard", ""}, "Keyboard"},
        {{20, 0, kRead, kMidi, "", "out"}, "out"},
        {{20, 0, kRead, kMidi, "src", "out"}, "src:out"},
        {{16, 0, kRead, kMidi, "Virtual Raw MIDI 0-0", "VirMIDI 0-0     "}, "Virtual Raw MIDI 0-0:VirMIDI 0-"},
        {{14, 0, kRead, kMidi, "Midi Through", "Midi Through Port-0"}, "Midi Through Port-0"},
        {{20, 0, kRead, kMidi, "A port name of thirty-one chars", "A port name of thirty-one chars"},
         "A port name of thirty-one chars"},
        {{20, 0, kRead, kMidi, "K", "A port name longer than thirty-one characters"}, "K:A port name longer than thirt"},
        // Never half a UTF-8 character: here the é straddles the cut.
        {{20, 0, kRead, kMidi, "K", "thirty characters of plain t\xC3\xA9"}, "K:thirty characters of plain t"},
        {{20, 0, kRead, kMidi, "K", "thirty characters of plain \xC3\xA9!"}, "K:thirty characters of plain \xC3\xA9"},
        // A cut never leaves a space at the end.
        {{20, 0, kRead, kMidi, "K", "a name of twenty-eight bytes and more"}, "K:a name of twenty-eight bytes"},
        {{20, 0, kRead, kMidi, "K", "twenty-six characters of \xC3\xA9!!!"}, "K:twenty-six characters of \xC3\xA9!!"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> names = Names({c.port});
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0], c.name);
        EXPECT_LE(names[0].size(), 31u);
    }
}

// Two of the same keyboard, and names that only differ past the 31st byte.
const std::vector<PortRecord> kTwins = {
    {20, 0, kRead, kMidi, "Keyboard", "Keyboard MIDI 1"},
    {24, 0, kRead, kMidi, "Keyboard", "Keyboard MIDI 1"},
    {28, 0, kRead, kMidi, "Keyboard", "Keyboard MIDI 1"},
    {32, 0, kRead, kMidi, "L", "A port name that is the same up to here: one"},
    {36, 0, kRead, kMidi, "L", "A port name that is the same up to here: two"},
};

TEST(AlsaPorts, EntriesThatWouldReadTheSameAreNumbered)
{
    EXPECT_EQ(Names(kTwins), (std::vector<std::string>{"Keyboard MIDI 1", "2- Keyboard MIDI 1", "3- Keyboard MIDI 1",
                                                       "L:A port name that is the same", "2- L:A port name that is the sa"}));
}

// A list taken, then the ports as they are when the device is opened.
TEST(AlsaPorts, AnOpenFindsThePortOfThatVeryEntry)
{
    const std::vector<winmm::Device> snapshot = winmm::alsa::DevicesOf(kTwins);
    const PortRecord keyboard{20, 0, kRead, kMidi, "Keyboard", "Keyboard MIDI 1"};
    const PortRecord other{24, 0, kRead, kMidi, "Keyboard", "Keyboard MIDI 1"};
    const PortRecord renumbered{44, 0, kRead, kMidi, "L", "A port name that is the same up to here: one"};
    const PortRecord replaced{20, 0, kRead, kMidi, "Synth", "Synth Port"};
    const struct {
        const char* what;
        std::size_t entry;
        std::vector<PortRecord> now;
        int client;  // of the port found, -1 for none
    } cases[] = {
        {"the first of two alike", 0, kTwins, 20},
        {"the second of two alike", 1, kTwins, 24},
        {"the third of three alike", 2, kTwins, 28},
        {"one alike gone: never the other", 0, {other}, -1},
        {"its address now holds another port", 0, {replaced, other}, -1},
        {"a device with names of its own under a new number", 3, {renumbered}, 44},
        {"a device with names of its own, gone", 3, {keyboard}, -1},
    };
    for (const auto& c : cases) {
        const PortRecord* found = winmm::alsa::FindDevice(c.now, snapshot[c.entry]);
        EXPECT_EQ(found != nullptr ? found->client : -1, c.client) << c.what;
    }
}

snd_seq_event_t Event(snd_seq_event_type_t type)
{
    snd_seq_event_t event{};
    event.type = type;
    return event;
}

snd_seq_event_t Note(snd_seq_event_type_t type, unsigned char channel, unsigned char note, unsigned char velocity)
{
    snd_seq_event_t event = Event(type);
    event.data.note.channel = channel;
    event.data.note.note = note;
    event.data.note.velocity = velocity;
    return event;
}

snd_seq_event_t Control(snd_seq_event_type_t type, unsigned char channel, unsigned param, int value)
{
    snd_seq_event_t event = Event(type);
    event.data.control.channel = channel;
    event.data.control.param = param;
    event.data.control.value = value;
    return event;
}

using Bytes = std::vector<std::uint8_t>;

// Events as senders fill them, with the bytes each stands for.
const struct {
    const char* what;
    snd_seq_event_t event;
    Bytes bytes;
} kEvents[] = {
    {"note off", Note(SND_SEQ_EVENT_NOTEOFF, 3, 60, 0), {0x83, 0x3C, 0x00}},
    {"note on", Note(SND_SEQ_EVENT_NOTEON, 15, 60, 100), {0x9F, 0x3C, 0x64}},
    {"note on, velocity 0", Note(SND_SEQ_EVENT_NOTEON, 0, 60, 0), {0x90, 0x3C, 0x00}},
    {"key pressure", Note(SND_SEQ_EVENT_KEYPRESS, 2, 64, 16), {0xA2, 0x40, 0x10}},
    {"controller", Control(SND_SEQ_EVENT_CONTROLLER, 0, 7, 127), {0xB0, 0x07, 0x7F}},
    {"14-bit controller: coarse then fine", Control(SND_SEQ_EVENT_CONTROL14, 1, 7, 0x1234),
     {0xB1, 0x07, 0x24, 0xB1, 0x27, 0x34}},
    {"14-bit controller past 31: one message", Control(SND_SEQ_EVENT_CONTROL14, 1, 64, 127), {0xB1, 0x40, 0x7F}},
    {"non-registered parameter", Control(SND_SEQ_EVENT_NONREGPARAM, 4, 0x0102, 0x0304),
     {0xB4, 0x63, 0x02, 0xB4, 0x62, 0x02, 0xB4, 0x06, 0x06, 0xB4, 0x26, 0x04}},
    {"registered parameter: pitch bend range", Control(SND_SEQ_EVENT_REGPARAM, 0, 0, 2 << 7),
     {0xB0, 0x65, 0x00, 0xB0, 0x64, 0x00, 0xB0, 0x06, 0x02, 0xB0, 0x26, 0x00}},
    {"program change", Control(SND_SEQ_EVENT_PGMCHANGE, 5, 0, 10), {0xC5, 0x0A}},
    {"channel pressure", Control(SND_SEQ_EVENT_CHANPRESS, 0, 0, 64), {0xD0, 0x40}},
    {"pitch bend, centre", Control(SND_SEQ_EVENT_PITCHBEND, 0, 0, 0), {0xE0, 0x00, 0x40}},
    {"pitch bend, lowest", Control(SND_SEQ_EVENT_PITCHBEND, 0, 0, -8192), {0xE0, 0x00, 0x00}},
    {"pitch bend, highest", Control(SND_SEQ_EVENT_PITCHBEND, 3, 0, 8191), {0xE3, 0x7F, 0x7F}},
    {"quarter frame", Control(SND_SEQ_EVENT_QFRAME, 0, 0, 0x22), {0xF1, 0x22}},
    {"song position", Control(SND_SEQ_EVENT_SONGPOS, 0, 0, 0x20 << 7 | 0x10), {0xF2, 0x10, 0x20}},
    {"song select", Control(SND_SEQ_EVENT_SONGSEL, 0, 0, 5), {0xF3, 0x05}},
    {"tune request", Event(SND_SEQ_EVENT_TUNE_REQUEST), {0xF6}},
    {"clock", Event(SND_SEQ_EVENT_CLOCK), {0xF8}},
    {"start", Event(SND_SEQ_EVENT_START), {0xFA}},
    {"continue", Event(SND_SEQ_EVENT_CONTINUE), {0xFB}},
    {"stop", Event(SND_SEQ_EVENT_STOP), {0xFC}},
    {"active sensing", Event(SND_SEQ_EVENT_SENSING), {0xFE}},
    {"reset", Event(SND_SEQ_EVENT_RESET), {0xFF}},
    {"an announcement carries no message", Event(SND_SEQ_EVENT_PORT_START), {}},
    {"an echo carries no message", Event(SND_SEQ_EVENT_ECHO), {}},
};

TEST(AlsaEvents, EachEventGivesTheBytesItStandsFor)
{
    for (const auto& c : kEvents) {
        std::uint8_t bytes[winmm::alsa::kMaxEventBytes] = {};
        const std::size_t count = winmm::alsa::DecodeEvent(c.event, bytes);
        EXPECT_EQ(Bytes(bytes, bytes + count), c.bytes) << c.what;
    }
}

// The fields an event type uses, as text, so a test compares only those.
std::string UsedFields(const snd_seq_event_t& event)
{
    const snd_seq_ev_note_t& note = event.data.note;
    const snd_seq_ev_ctrl_t& control = event.data.control;
    switch (event.type) {
    case SND_SEQ_EVENT_NOTEOFF:
    case SND_SEQ_EVENT_NOTEON:
    case SND_SEQ_EVENT_KEYPRESS:
        return std::to_string(event.type) + " ch " + std::to_string(note.channel) + " note " +
               std::to_string(note.note) + " vel " + std::to_string(note.velocity);
    case SND_SEQ_EVENT_CONTROLLER:
        return std::to_string(event.type) + " ch " + std::to_string(control.channel) + " param " +
               std::to_string(control.param) + " value " + std::to_string(control.value);
    case SND_SEQ_EVENT_PGMCHANGE:
    case SND_SEQ_EVENT_CHANPRESS:
    case SND_SEQ_EVENT_PITCHBEND:
        return std::to_string(event.type) + " ch " + std::to_string(control.channel) + " value " +
               std::to_string(control.value);
    case SND_SEQ_EVENT_QFRAME:
    case SND_SEQ_EVENT_SONGPOS:
    case SND_SEQ_EVENT_SONGSEL:
        return std::to_string(event.type) + " value " + std::to_string(control.value);
    default:
        return std::to_string(event.type);
    }
}

TEST(AlsaEvents, EachShortMessageBecomesTheEventASequencerExpects)
{
    for (const auto& c : kEvents) {
        // The sequencer has one event per short message; the rest are
        // events senders make that no single message gives.
        const snd_seq_event_type_t type = c.event.type;
        if (c.bytes.empty() || type == SND_SEQ_EVENT_CONTROL14 ||
            type == SND_SEQ_EVENT_NONREGPARAM || type == SND_SEQ_EVENT_REGPARAM)
            continue;
        snd_seq_event_t event{};
        ASSERT_TRUE(winmm::alsa::EncodeShort(c.bytes.data(), c.bytes.size(), event)) << c.what;
        EXPECT_EQ(UsedFields(event), UsedFields(c.event)) << c.what;
    }
}

TEST(AlsaEvents, RefusesWhatIsNoWholeShortMessage)
{
    const std::vector<std::vector<std::uint8_t>> refused = {{0x90, 0x3C}, {0xF0, 0x7E}, {0xF4}, {0xF7}, {0x3C}, {0xC0}};
    for (const auto& message : refused) {
        snd_seq_event_t event{};
        EXPECT_FALSE(winmm::alsa::EncodeShort(message.data(), message.size(), event)) << int{message[0]};
    }
}

}  // namespace
