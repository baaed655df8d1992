/*
 * Checks the order of calls when the link's MIDI input is closed, and which results of the close
 * count as failure. The tests open input 0 through the link, run CloseInput against the recording
 * fake and then look at the call log, the shared handle and the notices. Three listed results
 * raise a notice and keep the handle.
 */
#include "link_fixture.h"

namespace {

using ::testing::ElementsAre;

TEST_F(LinkTest, CloseResetsClosesAndUnpreparesWithTheClosedHandle)
{
    g_midiLink.OpenInput(0);
    fake.ClearCalls();

    g_midiLink.CloseInput();

    // The reset hands the buffer back; the header is unprepared with the
    // handle just closed, whose result is not examined.
    EXPECT_THAT(fake.Calls(), ElementsAre("midiInReset(in1) = 0", "midiInClose(in1) = 0",
                                          "midiInUnprepareHeader(in1, hdr{len=21,flags=0x3}, sizeof(MIDIHDR)) = 5"));
    EXPECT_EQ(g_hMidiIn.load(), nullptr);
    EXPECT_FALSE(fake.InputOpen());
    EXPECT_TRUE(fake.Notices().empty());
}

struct CloseFailure {
    MMRESULT result;
    const char* text;
};

class CloseFailureTest : public LinkTest, public ::testing::WithParamInterface<CloseFailure> {};

TEST_P(CloseFailureTest, ReportsAndKeepsTheInput)
{
    g_midiLink.OpenInput(0);
    // Kept for the comparison at the end: the handle must survive a failed close, or nothing could
    // close the input later.
    const HMIDIIN open = g_hMidiIn.load();
    fake.ClearCalls();
    // One scripted result fails one close; the next midiInClose answers from the device state
    // again.
    fake.Script("midiInClose", {GetParam().result});

    g_midiLink.CloseInput();

    // The exact list also shows that the header is not unprepared while the input remains open.
    EXPECT_THAT(fake.Calls(), ElementsAre("midiInReset(in1) = 0",
                                          "midiInClose(in1) = " + std::to_string(GetParam().result),
                                          "MessageBox(0, \"Error closing MIDI input\", 0x30)"));
    ASSERT_EQ(fake.Notices().size(), 1u);
    EXPECT_EQ(fake.Notices()[0].text, GetParam().text);
    EXPECT_EQ(g_hMidiIn.load(), open);
}

INSTANTIATE_TEST_SUITE_P(
    ListedCodes, CloseFailureTest,
    ::testing::Values(
        CloseFailure{MMSYSERR_INVALHANDLE,
                     "The specified MIDI input device handle is invalid when closing the midi input."},
        CloseFailure{MMSYSERR_NOMEM,
                     "The system is unable to allocate or lock memory when trying to close the midi input."},
        CloseFailure{MIDIERR_STILLPLAYING, "Error due to more midi data in buffer whilst closing midi input."}),
    ByResultCode());

TEST_F(LinkTest, AnUnlistedCloseResultCountsAsClosed)
{
    g_midiLink.OpenInput(0);
    fake.Script("midiInClose", {MMSYSERR_ERROR});

    g_midiLink.CloseInput();

    EXPECT_EQ(g_hMidiIn.load(), nullptr);
    EXPECT_TRUE(fake.Notices().empty());
}

}  // namespace
