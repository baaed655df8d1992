/*
 * Checks the order in which connecting and disconnecting open and close the two directions, and
 * what a failure in one does to the other. The tests choose list positions, run Connect or
 * RunDisconnectSequence and compare the fake's log with exact lines. The two global handles carry
 * the state between calls: a direction whose handle is set is skipped by the next Connect, so
 * clearing it is what allows a new open.
 */
#include "link_fixture.h"

namespace {

using ::testing::ElementsAre;

// Keeps the opens, closes and selection reads in their order, so that an exact comparison does not
// depend on the prepare, start and reset calls between them.
std::vector<std::string> OpensAndCloses(const std::vector<std::string>& calls)
{
    std::vector<std::string> kept;
    for (const auto& call : calls)
        if (call.find("Open(") != std::string::npos || call.find("Close(") != std::string::npos ||
            call.find("CB_GETCURSEL") != std::string::npos)
            kept.push_back(call);
    return kept;
}

// Each list is read just before its own direction is opened.
const auto kOpensSecondOutputThenSecondInput =
    ElementsAre("SendMessage(combo1, CB_GETCURSEL, 0)", "midiOutOpen(dev=1, cb=0x0, inst=0x0, flags=0x10000) = 0",
                "SendMessage(combo2, CB_GETCURSEL, 0)", "midiInOpen(dev=1, cb=proc, inst=0x0, flags=0x30020) = 0");

TEST_F(LinkTest, ConnectOpensTheOutputBeforeTheInputAtTheChosenPositions)
{
    Choose(1, 1);

    Connect();

    EXPECT_THAT(OpensAndCloses(fake.Calls()), kOpensSecondOutputThenSecondInput);
    EXPECT_NE(g_hMidiOut.load(), nullptr);
    EXPECT_NE(g_hMidiIn.load(), nullptr);
}

TEST_F(LinkTest, ConnectWhenBothAreOpenDoesNothing)
{
    Connect();
    fake.ClearCalls();

    Connect();

    // Not even a selection read is logged: the handles are tested before the lists are asked.
    EXPECT_TRUE(fake.Calls().empty());
    EXPECT_TRUE(fake.Notices().empty());
}

TEST_F(LinkTest, ConnectRetriesOnlyTheDirectionThatFailed)
{
    fake.Script("midiOutOpen", {MMSYSERR_ALLOCATED});
    Connect();
    ASSERT_EQ(g_hMidiOut.load(), nullptr);
    ASSERT_NE(g_hMidiIn.load(), nullptr);
    fake.ClearCalls();

    Connect();

    // Nothing from combo2 appears, because the input opened the first time and its list is not
    // read again.
    EXPECT_THAT(OpensAndCloses(fake.Calls()),
                ElementsAre("SendMessage(combo1, CB_GETCURSEL, 0)",
                            "midiOutOpen(dev=0, cb=0x0, inst=0x0, flags=0x10000) = 0"));
    EXPECT_NE(g_hMidiOut.load(), nullptr);
}

TEST_F(LinkTest, EmptyListsPassMinusOne)
{
    fake.Reset();  // no devices at all, two empty lists
    // The reset dropped the fixture's boxes too, so new ones are needed; they are numbered from
    // combo1 again.
    outputList.m_hWnd = fake.NewComboBox();
    inputList.m_hWnd = fake.NewComboBox();

    Connect();

    const auto calls = OpensAndCloses(fake.Calls());
    // An empty list answers CB_GETCURSEL with CB_ERR, which is -1, and that goes on unchanged as
    // the device number. Both opens are refused with 2, MMSYSERR_BADDEVICEID.
    EXPECT_THAT(calls, ElementsAre("SendMessage(combo1, CB_GETCURSEL, 0)",
                                   "midiOutOpen(dev=-1, cb=0x0, inst=0x0, flags=0x10000) = 2",
                                   "SendMessage(combo2, CB_GETCURSEL, 0)",
                                   "midiInOpen(dev=-1, cb=proc, inst=0x0, flags=0x30020) = 2"));
    EXPECT_THAT(NoticeTitles(), ElementsAre("Unknown error opening midi output device", "Error opening MIDI input"));
}

TEST_F(LinkTest, DisconnectWithNothingOpenClosesNoOutputQuietly)
{
    RunDisconnectSequence();

    // The input is skipped when its handle is null, but the output is closed without such a test;
    // the resulting 5, MMSYSERR_INVALHANDLE, raises no notice.
    EXPECT_THAT(fake.Calls(), ElementsAre("midiOutClose(0) = 5"));
    EXPECT_TRUE(fake.Notices().empty());
}

TEST_F(LinkTest, DisconnectClosesTheInputFirst)
{
    Connect();
    fake.ClearCalls();

    RunDisconnectSequence();

    EXPECT_THAT(fake.Calls(),
                ElementsAre("midiInReset(in1) = 0", "midiInClose(in1) = 0",
                            "midiInUnprepareHeader(in1, hdr{len=21,flags=0x3}, sizeof(MIDIHDR)) = 5",
                            "midiOutClose(out1) = 0"));
    EXPECT_EQ(g_hMidiIn.load(), nullptr);
    EXPECT_EQ(g_hMidiOut.load(), nullptr);
    EXPECT_FALSE(fake.OutputOpen());
}

TEST_F(LinkTest, FailedInputCloseStillClosesTheOutputAndIsRetried)
{
    Connect();
    fake.Script("midiInClose", {MMSYSERR_NOMEM});

    RunDisconnectSequence();

    EXPECT_THAT(NoticeTitles(), ElementsAre("Error closing MIDI input"));
    EXPECT_NE(g_hMidiIn.load(), nullptr);
    EXPECT_EQ(g_hMidiOut.load(), nullptr);
    EXPECT_FALSE(fake.OutputOpen());

    // The scripted failure is used up, so this second run closes the input that the first one had
    // to keep.
    RunDisconnectSequence();
    EXPECT_EQ(g_hMidiIn.load(), nullptr);
    EXPECT_FALSE(fake.InputOpen());
}

TEST_F(LinkTest, InputThatWouldNotStartIsNotRetriedButIsClosed)
{
    // The open itself succeeds, so the handle is set although no events flow. The next Connect
    // therefore takes the input for open.
    fake.Script("midiInStart", {MMSYSERR_ERROR});
    Connect();
    fake.ClearCalls();

    Connect();
    EXPECT_TRUE(fake.Calls().empty());

    RunDisconnectSequence();
    EXPECT_EQ(g_hMidiIn.load(), nullptr);
    EXPECT_FALSE(fake.InputOpen());
}

TEST_F(LinkTest, NewChoiceTakesEffectAfterDisconnectAndConnect)
{
    Connect();
    Choose(1, 1);
    Connect();  // still the first pair
    RunDisconnectSequence();
    fake.ClearCalls();

    Connect();

    EXPECT_THAT(OpensAndCloses(fake.Calls()), kOpensSecondOutputThenSecondInput);
}

// The link's notices have no owner, so the window stays usable while one is
// up: Connect pressed then runs inside the waiting operation. Each step
// still tests its handle, so nothing is opened twice.
TEST_F(LinkTest, ConnectPressedWhileANoticeIsUpOpensEachDirectionOnce)
{
    fake.Script("midiOutOpen", {MMSYSERR_ALLOCATED});
    bool pressed = false;
    fake.OnMessageBox([&](const fake::Notice&) {
        // The flag is set before Connect runs, so a notice raised inside the nested call could not
        // start a third one.
        if (!std::exchange(pressed, true)) Connect();
    });

    Connect();

    const auto calls = OpensAndCloses(fake.Calls());
    // The nested Connect has opened both directions by the time the first one goes on to the
    // input, which then finds the handle set. Without that test the count would be 2.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& call) { return call.rfind("midiInOpen", 0) == 0; }),
              1);
    EXPECT_NE(g_hMidiOut.load(), nullptr);
    EXPECT_NE(g_hMidiIn.load(), nullptr);
    EXPECT_THAT(NoticeTitles(), ElementsAre("Error opening midi Output."));
}

}  // namespace
