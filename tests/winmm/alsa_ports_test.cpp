// The parts of the ALSA sequencer driver that need no sequencer: which
// ports make the device lists, their names, and messages as events.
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
    {28, 0, SND_SEQ_PORT_CAP_READ, kMidi, "Closed", "read but not subscribable"},
    {32, 0, kRead | SND_SEQ_PORT_CAP_NO_EXPORT, kMidi, "Hidden", "not exported"},
    {36, 0, kRead, SND_SEQ_PORT_TYPE_APPLICATION, "Sequencer", "Sequencer out"},
    {40, 0, kRead, 0, "Odd", "no type at all"},
    {kOurs, 0, kRead | kWrite, kMidi, "midi-router", "in"},
};

std::vector<std::string> Ids(Direction direction)
{
    std::vector<std::string> ids;
    for (const PortRecord& port : winmm::alsa::FilterPorts(kPorts, kOurs, direction))
        ids.push_back(winmm::alsa::DeviceOf(port).id);
    return ids;
}

TEST(AlsaPorts, ListsOtherClientsMidiPortsThatOfferTheSubscription)
{
    EXPECT_EQ(Ids(Direction::Input), (std::vector<std::string>{"Midi Through:Midi Through Port-0",
                                                               "Keyboard:Keyboard MIDI 1", "Sequencer:Sequencer out"}));
    EXPECT_EQ(Ids(Direction::Output),
              (std::vector<std::string>{"Midi Through:Midi Through Port-0", "Synth:Synth Port"}));
}

TEST(AlsaPorts, NamesArePortNamesCutToWhatACapabilityRecordHolds)
{
    const struct {
        PortRecord port;
        const char* name;
    } cases[] = {
        {{20, 0, kRead, kMidi, "Keyboard", "Keyboard MIDI 1"}, "Keyboard MIDI 1"},
        {{20, 0, kRead, kMidi, "Keyboard", ""}, "Keyboard"},
        {{20, 0, kRead, kMidi, "K", "A port name of thirty-one chars"}, "A port name of thirty-one chars"},
        {{20, 0, kRead, kMidi, "K", "A port name longer than thirty-one characters"}, "A port name longer than thirty-"},
        // Never half a UTF-8 character: here the é straddles the cut.
        {{20, 0, kRead, kMidi, "K", "thirty characters of plain text\xC3\xA9"}, "thirty characters of plain text"},
        {{20, 0, kRead, kMidi, "K", "thirty characters of plain tex\xC3\xA9!"}, "thirty characters of plain tex"},
        {{20, 0, kRead, kMidi, "K", "twenty-eight characters of \xC3\xA9!!!"}, "twenty-eight characters of \xC3\xA9!!"},
    };
    for (const auto& c : cases) {
        const std::string name = winmm::alsa::DeviceOf(c.port).name;
        EXPECT_EQ(name, c.name);
        EXPECT_LE(name.size(), 31u);
    }
}

TEST(AlsaEvents, EveryShortMessageSurvivesTheWayThroughAnEvent)
{
    const std::vector<std::vector<std::uint8_t>> messages = {
        {0x80, 0x3C, 0x00}, {0x9F, 0x3C, 0x64}, {0x90, 0x3C, 0x00}, {0xA2, 0x40, 0x10}, {0xB0, 0x07, 0x7F},
        {0xC5, 0x0A},       {0xD0, 0x40},       {0xE0, 0x00, 0x40}, {0xE3, 0x7F, 0x7F}, {0xE0, 0x00, 0x00},
        {0xF1, 0x22},       {0xF2, 0x10, 0x20}, {0xF3, 0x05},       {0xF6},             {0xF8},
        {0xFA},             {0xFB},             {0xFC},             {0xFE},             {0xFF},
    };
    for (const auto& message : messages) {
        snd_seq_event_t event{};
        ASSERT_TRUE(winmm::alsa::EncodeShort(message.data(), message.size(), event)) << int{message[0]};
        std::uint8_t bytes[3] = {};
        const std::size_t count = winmm::alsa::DecodeShort(event, bytes);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + count), message) << int{message[0]};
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
