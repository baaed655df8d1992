// The parts of the ALSA sequencer driver that need no sequencer: which
// ports make the device lists, their names and units, which port an entry
// opens, and messages as events and back, with fixed event values.
#include <gtest/gtest.h>

#include "alsa_driver.h"

namespace {

using winmm::Direction;
using winmm::alsa::PortRecord;

// Both bits are needed to be listed as an input: one allows reading, the other lets a client
// subscribe. The "Closed" port below has the first alone and must stay out.
constexpr unsigned kRead = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned kWrite = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned kMidi = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE;
// The client number the tests pass as the driver's own. The last port of kPorts carries it, and
// would qualify in both directions if that number were not left out.
constexpr int kOurs = 130;

PortRecord Port(int client, int port, unsigned capability, unsigned type, const char* clientName, const char* portName,
               const char* place = "")
{
    return {client, port, capability, type, clientName, portName, place};
}

// Each port is here for one rule of the filter. Client 0 and client 40 can be read and subscribed
// to but have no type bits; 28 lacks the subscription bit; 32 is marked as not exported; 130 is
// our own. Clients 24 and 25 can only be written, so they belong to the output list alone, while
// 14 offers both directions and must appear in both.
const std::vector<PortRecord> kPorts = {
    Port(0, 1, kRead, 0, "System", "Announce"),
    Port(14, 0, kRead | kWrite, kMidi, "Midi Through", "Midi Through Port-0"),
    Port(20, 0, kRead, kMidi, "Keyboard", "Keyboard MIDI 1"),
    Port(24, 0, kWrite, SND_SEQ_PORT_TYPE_SYNTH, "Synth", "Synth Port"),
    Port(25, 0, kWrite, SND_SEQ_PORT_TYPE_SYNTH, "FluidSynth", "Synth input port (1234:0)"),
    Port(28, 0, SND_SEQ_PORT_CAP_READ, kMidi, "Closed", "read but not subscribable"),
    Port(32, 0, kRead | SND_SEQ_PORT_CAP_NO_EXPORT, kMidi, "Hidden", "not exported"),
    Port(36, 0, kRead, SND_SEQ_PORT_TYPE_APPLICATION, "Sequencer", "Sequencer out"),
    Port(40, 0, kRead, 0, "Odd", "no type at all"),
    Port(kOurs, 0, kRead | kWrite, kMidi, "midi-router", "in"),
};

// Goes through DevicesOf, so the tests compare the names a list entry would carry and not the raw
// port names. The order of the ports is kept, and the expected lists depend on it.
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
    // "Synth Port" begins with its client's name and stands alone. "Synth input port (1234:0)"
    // does not begin with "FluidSynth", so the client is put in front with a colon.
    EXPECT_EQ(Names(winmm::alsa::FilterPorts(kPorts, kOurs, Direction::Output)),
              (std::vector<std::string>{"Midi Through Port-0", "Synth Port", "FluidSynth:Synth input port (1234:0)"}));
}

// Whole: the front end cuts them for the capability record, and numbers twins.
TEST(AlsaPorts, NamesShowClientAndPortAsAconnectDoes)
{
    // The rules in turn: a port name that begins with the client's name is shown alone; an empty
    // port name gives way to the client's, and an empty client name adds no colon; otherwise both
    // are joined as client:port. Trailing spaces go, as in "VirMIDI 0-0     ". The last row is
    // longer than 31 characters and must come through uncut.
    const struct {
        PortRecord port;
        const char* name;
    } cases[] = {
        {Port(20, 0, kRead, kMidi, "Keyboard", "Keyboard MIDI 1"), "Keyboard MIDI 1"},
        {Port(20, 0, kRead, kMidi, "Keyboard", ""), "Keyboard"},
        {Port(20, 0, kRead, kMidi, "", "out"), "out"},
        {Port(20, 0, kRead, kMidi, "src", "out"), "src:out"},
        {Port(16, 0, kRead, kMidi, "Virtual Raw MIDI 0-0", "VirMIDI 0-0     "), "Virtual Raw MIDI 0-0:VirMIDI 0-0"},
        {Port(14, 0, kRead, kMidi, "Midi Through", "Midi Through Port-0"), "Midi Through Port-0"},
        {Port(20, 0, kRead, kMidi, "K", "A port name longer than thirty-one characters"),
         "K:A port name longer than thirty-one characters"},
    };
    for (const auto& c : cases) EXPECT_EQ(Names({c.port}), std::vector<std::string>{c.name});
}

TEST(AlsaPorts, ACardsPlaceIsWhatItsLongNameSaysAfterAt)
{
    // The place runs from the last " at " to the next comma, or to the end when there is none, as
    // in "0xf7f10000 irq 33". In "Look at Me at usb-0000:00:1d.0-1, full speed" a search for the
    // first " at " would give "Me at usb-0000:00:1d.0-1". With no " at ", or nothing after it, the
    // place is empty.
    const struct {
        const char* longName;
        const char* place;
    } cases[] = {
        {"Keystation 49 at usb-0000:00:14.0-2, full speed", "usb-0000:00:14.0-2"},
        {"M-Audio Keystation 49 at usb-0000:00:14.0-2.4.1, high speed", "usb-0000:00:14.0-2.4.1"},
        {"Router Keys at usb-dummy_hcd.0-1, high speed", "usb-dummy_hcd.0-1"},
        {"HDA Intel PCH at 0xf7f10000 irq 33", "0xf7f10000 irq 33"},
        // A product named with " at " of its own: the kernel's comes last.
        {"Look at Me at usb-0000:00:1d.0-1, full speed", "usb-0000:00:1d.0-1"},
        {"Virtual MIDI Card 1", ""},
        {"Dummy at ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(winmm::alsa::CardPlace(c.longName), c.place) << c.longName;
}

// Two of the same keyboard with no card, two USB cables of one model in
// two sockets, and names that only differ past the 31st byte.
const std::vector<PortRecord> kTwins = {
    Port(20, 0, kRead, kMidi, "Keyboard", "Keyboard MIDI 1"),
    Port(24, 0, kRead, kMidi, "Keyboard", "Keyboard MIDI 1"),
    Port(28, 0, kRead, kMidi, "USB MIDI Interface", "USB MIDI Interface MIDI 1", "usb-0000:00:14.0-1"),
    Port(32, 0, kRead, kMidi, "USB MIDI Interface", "USB MIDI Interface MIDI 1", "usb-0000:00:14.0-2"),
    Port(36, 0, kRead, kMidi, "L", "A port name that is the same up to here: one"),
    Port(40, 0, kRead, kMidi, "L", "A port name that is the same up to here: two"),
};

TEST(AlsaPorts, EachEntryHasTheIdOfItsPortAndTheUnitOfItsNamesAndPlace)
{
    // The id is client:port=client name:port name, so it differs even between twins, but changes
    // when a client gets a new number. The unit leaves the number out and adds " at " and the
    // place when there is one. So entries 0 and 1 share a unit, while the two cables, alike in
    // both names, differ by their sockets.
    const struct {
        const char* id;
        const char* unit;
    } expected[] = {
        {"20:0=Keyboard:Keyboard MIDI 1", "Keyboard:Keyboard MIDI 1"},
        {"24:0=Keyboard:Keyboard MIDI 1", "Keyboard:Keyboard MIDI 1"},
        {"28:0=USB MIDI Interface:USB MIDI Interface MIDI 1",
         "USB MIDI Interface:USB MIDI Interface MIDI 1 at usb-0000:00:14.0-1"},
        {"32:0=USB MIDI Interface:USB MIDI Interface MIDI 1",
         "USB MIDI Interface:USB MIDI Interface MIDI 1 at usb-0000:00:14.0-2"},
        {"36:0=L:A port name that is the same up to here: one", "L:A port name that is the same up to here: one"},
        {"40:0=L:A port name that is the same up to here: two", "L:A port name that is the same up to here: two"},
    };
    const std::vector<winmm::Device> devices = winmm::alsa::DevicesOf(kTwins);
    // Fatal on purpose: the loop below indexes expected by the position in devices, so a longer
    // list would read past its end.
    ASSERT_EQ(devices.size(), std::size(expected));
    for (std::size_t n = 0; n < devices.size(); ++n) {
        EXPECT_EQ(devices[n].id, expected[n].id);
        EXPECT_EQ(devices[n].unit, expected[n].unit);
    }
    // Whatever its twins do: the entry of a port left alone stays the same.
    const std::vector<winmm::Device> alone = winmm::alsa::DevicesOf({kTwins[1], kTwins[3]});
    EXPECT_EQ(alone[0].id, devices[1].id);
    EXPECT_EQ(alone[0].unit, devices[1].unit);
    EXPECT_EQ(alone[1].id, devices[3].id);
    EXPECT_EQ(alone[1].unit, devices[3].unit);
}

// A list taken, then the ports as they are when the device is opened.
TEST(AlsaPorts, AnOpenFindsThePortOfThatVeryEntry)
{
    // Taken once from kTwins, so entry n of the snapshot is port n of kTwins; the cases pick their
    // device by that index.
    const std::vector<winmm::Device> snapshot = winmm::alsa::DevicesOf(kTwins);
    const PortRecord other = Port(24, 0, kRead, kMidi, "Keyboard", "Keyboard MIDI 1");
    const PortRecord keyboardBack = Port(44, 0, kRead, kMidi, "Keyboard", "Keyboard MIDI 1");
    const PortRecord cableBack = Port(48, 0, kRead, kMidi, "USB MIDI Interface", "USB MIDI Interface MIDI 1", "usb-0000:00:14.0-2");
    const PortRecord otherCable = Port(52, 0, kRead, kMidi, "USB MIDI Interface", "USB MIDI Interface MIDI 1", "usb-0000:00:14.0-1");
    const PortRecord renumbered = Port(56, 0, kRead, kMidi, "L", "A port name that is the same up to here: one");
    const PortRecord replaced = Port(20, 0, kRead, kMidi, "Synth", "Synth Port");
    // An entry is found by its address and names together, or failing that by its unit when the
    // unit has a place. Entry 3 was 32:0; with that gone, client 48 matches because it has the
    // same names in the same socket, 14.0-2. Entry 0 has no place, so client 44 with the very same
    // names is not taken: it could be the other keyboard. The address alone is not enough either,
    // as client 20 may by then be "Synth".
    const struct {
        const char* what;
        std::size_t entry;
        std::vector<PortRecord> now;
        int client;  // of the port found, -1 for none
    } cases[] = {
        {"the first of two alike", 0, kTwins, 20},
        {"the second of two alike", 1, kTwins, 24},
        {"a cable in its socket", 3, kTwins, 32},
        {"one alike gone: never the other", 0, {other}, -1},
        {"one alike back under another number: only by a fresh list", 0, {keyboardBack, other}, -1},
        {"its address now holds another port", 0, {replaced, other}, -1},
        {"a cable back in its socket under another number", 3, {otherCable, cableBack}, 48},
        {"a cable gone: never its twin in the other socket", 3, {otherCable}, -1},
        {"names of its own, under a new number, with no card", 4, {renumbered}, -1},
    };
    for (const auto& c : cases) {
        const PortRecord* found = winmm::alsa::FindDevice(c.now, snapshot[c.entry]);
        // Compares client numbers, which are unique within each case's list, so a match with the
        // wrong twin shows as its number and not just as a failure.
        EXPECT_EQ(found != nullptr ? found->client : -1, c.client) << c.what;
    }
}

snd_seq_event_t Event(snd_seq_event_type_t type)
{
    // Value-initialized, so the fields a helper does not set are zero and not leftovers.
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

// Also serves events that have no parameter or no channel, such as pitch bend or song position;
// those rows pass 0 for the unused field, and UsedFields leaves it out.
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
    // Values are in the sequencer's own form. Pitch bend is signed around 0, while the bytes are
    // unsigned around 0x2000: 0 becomes 0x2000, sent as 0x00 0x40, and -8192 becomes 0. Parameter
    // numbers and 14-bit values are one number here and two 7-bit bytes in the message.
    snd_seq_event_t event;
    // Low byte first for pitch bend and song position, high part first for controllers. The 14-bit
    // value 0x1234 splits into 0x1234 >> 7 = 0x24 on controller 7 and 0x1234 & 0x7F = 0x34 on
    // controller 7 + 32 = 0x27. Controllers past 31 have no such partner, so 64 gives one message.
    // Parameter 0x0102 splits into 2 and 2, and its value 0x0304 into 6 and 4. An empty list means
    // that the event gives no bytes.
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
        // Must hold the longest expansion of one event: a parameter event gives four controller
        // messages of three bytes, 12 in all.
        std::uint8_t bytes[winmm::alsa::kMaxEventBytes] = {};
        const std::size_t count = winmm::alsa::DecodeEvent(c.event, bytes);
        // Only the first count bytes are compared, so a count of 0 gives an empty vector and
        // matches the rows without a message.
        EXPECT_EQ(Bytes(bytes, bytes + count), c.bytes) << c.what;
    }
}

// The fields an event type uses, as text, so a test compares only those.
std::string UsedFields(const snd_seq_event_t& event)
{
    // Both names refer to the same union; only the one that belongs to the event's type is read
    // below.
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
        // The parameter is left out, since these types carry their whole content in the value.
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
        // The row of controller 64 shows why the type is tested and not just the length: its bytes
        // B1 40 7F are one whole message, but encoding them gives a plain controller event, not
        // the 14-bit event of the row. Rows with no bytes have nothing to encode.
        if (c.bytes.empty() || type == SND_SEQ_EVENT_CONTROL14 ||
            type == SND_SEQ_EVENT_NONREGPARAM || type == SND_SEQ_EVENT_REGPARAM)
            continue;
        snd_seq_event_t event{};
        // Fatal, because after a refusal the event's fields say nothing worth comparing.
        ASSERT_TRUE(winmm::alsa::EncodeShort(c.bytes.data(), c.bytes.size(), event)) << c.what;
        EXPECT_EQ(UsedFields(event), UsedFields(c.event)) << c.what;
    }
}

TEST(AlsaEvents, RefusesWhatIsNoWholeShortMessage)
{
    // In turn: a note on without its velocity, the start of a system exclusive message, an
    // undefined status, an end of exclusive on its own, a data byte with no status before it, and
    // a program change without its number. The bare data byte is refused because no running status
    // is kept from one call to the next.
    const std::vector<std::vector<std::uint8_t>> refused = {{0x90, 0x3C}, {0xF0, 0x7E}, {0xF4}, {0xF7}, {0x3C}, {0xC0}};
    for (const auto& message : refused) {
        snd_seq_event_t event{};
        // Printed as a number; a std::uint8_t would go to the stream as a character. No list here
        // is empty, so the first byte exists.
        EXPECT_FALSE(winmm::alsa::EncodeShort(message.data(), message.size(), event)) << int{message[0]};
    }
}

}  // namespace
