#include "link_fixture.h"

#include "midi_input.h"

#include <type_traits>

namespace {

using ::testing::ElementsAre;

TEST_F(LinkTest, InputOpensArmsAndStartsWithTheOneBuffer)
{
    // Whatever an earlier arming left in the header is replaced.
    g_inHeader.dwFlags = MHDR_DONE | MHDR_PREPARED;
    g_inHeader.dwBufferLength = 999;

    g_midiLink.OpenInput(1);

    EXPECT_THAT(fake.Calls(),
                ElementsAre("midiInOpen(dev=1, cb=proc, inst=0x0, flags=0x30020) = 0",
                            "midiInPrepareHeader(in1, hdr{len=21,flags=0x0}, sizeof(MIDIHDR)) = 0",
                            "midiInAddBuffer(in1, hdr{len=21,flags=0x2}, sizeof(MIDIHDR)) = 0",
                            "midiInStart(in1) = 0"));
    EXPECT_EQ(fake.InstalledProc(), &MidiInputProc);
    EXPECT_EQ(fake.LastHeader(), &g_inHeader);
    EXPECT_EQ(g_inHeader.lpData, g_inBuffer);
    EXPECT_EQ(sizeof g_inBuffer, 21u);
    EXPECT_NE(g_hMidiIn.load(), nullptr);
    EXPECT_TRUE(fake.Notices().empty());
}

// midiInOpen takes the input procedure as a number, so nothing checks its
// type where the program hands it over. The services call it as CALLBACK: on
// 32-bit Windows the procedure then takes its 20 bytes of arguments off the
// stack, and one of another convention leaves them on the services' stack at
// every event. Wine's services live with that, so only the type shows it;
// other builds have one convention.
static_assert(std::is_same_v<decltype(&MidiInputProc), fake::InputProc>,
              "MidiInputProc must be declared CALLBACK, as the MIDI services call it");

struct InputOpenFailure {
    MMRESULT result;
    const char* text;
};

class InputOpenFailureTest : public LinkTest, public ::testing::WithParamInterface<InputOpenFailure> {};

TEST_P(InputOpenFailureTest, StopsWithItsNotice)
{
    fake.Script("midiInOpen", {GetParam().result});

    g_midiLink.OpenInput(0);

    EXPECT_THAT(fake.Calls(), ElementsAre("midiInOpen(dev=0, cb=proc, inst=0x0, flags=0x30020) = " +
                                              std::to_string(GetParam().result),
                                          "MessageBox(0, \"Error opening MIDI input\", 0x30)"));
    ASSERT_EQ(fake.Notices().size(), 1u);
    EXPECT_EQ(fake.Notices()[0].text, GetParam().text);
    EXPECT_EQ(g_hMidiIn.load(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    ListedCodes, InputOpenFailureTest,
    ::testing::Values(
        InputOpenFailure{MMSYSERR_BADDEVICEID, "The MIDI input is out of range."},
        InputOpenFailure{MMSYSERR_ALLOCATED, "The MIDI input is already open, please close other applications."},
        InputOpenFailure{MMSYSERR_NOMEM, "No available memory when opening MIDI."},
        InputOpenFailure{MMSYSERR_INVALFLAG, "Invalid MIDI input flags whilst opening midi."},
        InputOpenFailure{MMSYSERR_INVALPARAM,
                         "A problem occured opening MIDI, the specified pointer or structure is invalid."}),
    ByResultCode());

class UnlistedOpenResultTest : public LinkTest, public ::testing::WithParamInterface<MMRESULT> {};

// An unlisted result goes on with no handle; the start then fails and says so.
TEST_P(UnlistedOpenResultTest, GoesOnWithNoHandleAndReportsTheStart)
{
    fake.Script("midiInOpen", {GetParam()});

    g_midiLink.OpenInput(0);

    const auto calls = fake.Calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[1], "midiInPrepareHeader(0, hdr{len=21,flags=0x0}, sizeof(MIDIHDR)) = 5");
    EXPECT_EQ(calls[2], "midiInAddBuffer(0, hdr{len=21,flags=0x0}, sizeof(MIDIHDR)) = 5");
    EXPECT_EQ(calls[3], "midiInStart(0) = 5");
    ASSERT_EQ(fake.Notices().size(), 1u);
    EXPECT_EQ(fake.Notices()[0].text, "errors with midiInStart");
    EXPECT_EQ(fake.Notices()[0].title, "errors opening input");
    EXPECT_EQ(fake.Notices()[0].type, MB_OK);
    EXPECT_EQ(g_hMidiIn.load(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Codes, UnlistedOpenResultTest,
                         ::testing::Values(MMSYSERR_ERROR, MMSYSERR_NODRIVER, MMSYSERR_NOTSUPPORTED, 12345u),
    ByResultCode());

TEST_F(LinkTest, InputThatWillNotStartCountsAsOpen)
{
    fake.Script("midiInStart", {MMSYSERR_ERROR});

    g_midiLink.OpenInput(0);

    ASSERT_EQ(fake.Notices().size(), 1u);
    EXPECT_EQ(fake.Notices()[0].text, "errors with midiInStart");
    EXPECT_EQ(fake.Notices()[0].type, MB_OK);
    EXPECT_EQ(fake.Notices()[0].owner, nullptr);
    EXPECT_NE(g_hMidiIn.load(), nullptr);
    EXPECT_TRUE(fake.InputOpen());
}

}  // namespace
