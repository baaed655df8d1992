// The client properties our JACK clients hand to PipeWire's libjack, merged
// into what the user put in PIPEWIRE_PROPS: a table of user values.
#include <gtest/gtest.h>

#include "client_properties.h"

namespace {

struct Row {
    const char* what;
    const char* user;  // PIPEWIRE_PROPS as the user set it; null: unset
    const char* merged;
};

const Row kRows[] = {
    {"unset", nullptr, "{ jack.fix-midi-events = false }"},
    {"empty", "", "{ jack.fix-midi-events = false }"},
    {"blank", "  \t", "{ jack.fix-midi-events = false }"},
    {"an object: ours go inside it", "{ node.latency = 128/48000 }",
     "{ node.latency = 128/48000 jack.fix-midi-events = false }"},
    {"an object with spaces around it", "  {node.latency=128/48000}\n",
     "{ node.latency=128/48000 jack.fix-midi-events = false }"},
    {"bare pairs", "node.latency = 128/48000 media.role = DSP",
     "{ node.latency = 128/48000 media.role = DSP jack.fix-midi-events = false }"},
    {"the user's own value of our key: ours comes last and wins", "{ jack.fix-midi-events = true }",
     "{ jack.fix-midi-events = true jack.fix-midi-events = false }"},
};

TEST(ClientProperties, OursAreAddedAndTheUsersStay)
{
    for (const Row& row : kRows)
        EXPECT_EQ(jackclient::MergedProperties(row.user, "jack.fix-midi-events = false"), row.merged) << row.what;
}

TEST(ClientProperties, AskForVerbatimMidiKeepsTheUsersSettings)
{
    setenv("PIPEWIRE_PROPS", "{ node.latency = 128/48000 }", 1);
    jackclient::AskForVerbatimMidi();
    jackclient::AskForVerbatimMidi();  // once per process: nothing added twice
    EXPECT_EQ(std::string(std::getenv("PIPEWIRE_PROPS")),
              jackclient::MergedProperties("{ node.latency = 128/48000 }", jackclient::kClientProperties));
}

}  // namespace
