/*
 * Runs g_midiLink.OpenOutput against a midiOutOpen whose result each case scripts, then reads back
 * the recorded call, the handle in g_hMidiOut and the notices shown. Success must leave a handle
 * and no notice; a failure must leave no handle and exactly one warning. A separate test covers
 * device number -1 with nothing scripted.
 */
#include "link_fixture.h"

namespace {

struct OutputOpenCase {
    MMRESULT result;
    const char* text;   // nullptr: no notice
    const char* title;
};

class OpenOutputTest : public LinkTest, public ::testing::WithParamInterface<OutputOpenCase> {};

TEST_P(OpenOutputTest, OpensWithoutNotificationsAndReportsEachFailure)
{
    const OutputOpenCase& c = GetParam();
    fake.Script("midiOutOpen", {c.result});

    g_midiLink.OpenOutput(1);

    // Only the first call is compared, since a failure goes on to show a notice.
    EXPECT_EQ(fake.Calls().front(),
              "midiOutOpen(dev=1, cb=0x0, inst=0x0, flags=0x10000) = " + std::to_string(c.result));
    // One check for both outcomes: the handle is set exactly when the scripted result is
    // MMSYSERR_NOERROR.
    EXPECT_EQ(g_hMidiOut.load() != nullptr, c.result == MMSYSERR_NOERROR);
    const auto notices = fake.Notices();
    if (c.text == nullptr) {
        EXPECT_TRUE(notices.empty());
        return;
    }
    // Fatal, because the checks below index the first notice.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, c.text);
    EXPECT_EQ(notices[0].title, c.title);
    EXPECT_EQ(notices[0].type, MB_ICONWARNING | MB_OK);
    EXPECT_EQ(notices[0].owner, nullptr);
}

// Shared by the four failures other than MMSYSERR_ALLOCATED, which alone has its own wording.
constexpr const char* kUnknownText = "There was an unknown error opening the MIDI output Device!";
constexpr const char* kUnknownTitle = "Unknown error opening midi output device";

INSTANTIATE_TEST_SUITE_P(
    Results, OpenOutputTest,
    ::testing::Values(
        OutputOpenCase{MMSYSERR_NOERROR, nullptr, nullptr},
        OutputOpenCase{MMSYSERR_ALLOCATED,
                       "The MIDI output device is already in use, please close all applications and try again.",
                       "Error opening midi Output."},
        OutputOpenCase{MMSYSERR_BADDEVICEID, kUnknownText, kUnknownTitle},
        OutputOpenCase{MMSYSERR_ERROR, kUnknownText, kUnknownTitle},
        OutputOpenCase{MMSYSERR_NOMEM, kUnknownText, kUnknownTitle},
        OutputOpenCase{MIDIERR_NODEVICE, kUnknownText, kUnknownTitle}),
    ByResultCode());

TEST_F(LinkTest, OutputMinusOneIsPassedOnAsTheMapper)
{
    // As a UINT this is 0xFFFFFFFF, the value winmm defines as MIDI_MAPPER.
    g_midiLink.OpenOutput(static_cast<UINT>(-1));
    EXPECT_EQ(fake.Calls().front(), "midiOutOpen(dev=-1, cb=0x0, inst=0x0, flags=0x10000) = 0");
    EXPECT_NE(g_hMidiOut.load(), nullptr);
}

}  // namespace
