// Devices that come and go while the router window is open: the lists are
// filled again by the rules of the first filling, the choice is kept, and a
// link whose device went away comes back with it.
#include <afxwin.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "device_lists.h"
#include "device_watch.h"
#include "fake_platform.h"
#include "link_fixture.h"
#include "midi_link.h"

namespace {

using Names = std::vector<std::string>;

// Runs a device watch on a fake window with two fake combo boxes. A test calls Open for the
// starting devices and choice, usually connects through the watch, then calls Change and reads the
// outcome from the log, the boxes and the global link handles.
class DeviceChangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetLink();
        // The order of creation gives the names in the log: win1, then combo1 for the outputs and
        // combo2 for the inputs. The expected lines rely on it.
        window.m_hWnd = fake.NewWindow();
        outputList.m_hWnd = fake.NewComboBox();
        inputList.m_hWnd = fake.NewComboBox();
    }

    // The link handles are global, so a link left open would reach into the next test.
    void TearDown() override { RunDisconnectSequence(); }

    // The window's set-up with these devices, then the user's choice.
    void Open(Names outputs, Names inputs, int output = 0, int input = 0)
    {
        fake.SetDevices(std::move(outputs), std::move(inputs));
        FillDeviceLists(window, outputList, inputList);
        // Passing CB_ERR, which is -1, leaves nothing selected, as the case with empty starting
        // lists needs.
        outputList.SetCurSel(output);
        inputList.SetCurSel(input);
        fake.ClearCalls();
        // Clearing the log does not touch the notices, so their number is kept and ExpectNoNotices
        // starts counting from there.
        setUpNotices = fake.Notices().size();
    }

    void Change(Names outputs, Names inputs)
    {
        // The devices are replaced before the watch is told, so that its look already finds the
        // new ones.
        fake.SetDevices(std::move(outputs), std::move(inputs));
        watch.DevicesChanged();
    }

    // Counts log lines that begin with the prefix. Device prefixes end in a comma, as in
    // "midiOutOpen(dev=1,", so that device 10 would not count as device 1.
    int Count(const std::string& prefix) const
    {
        const auto calls = fake.Calls();
        return static_cast<int>(
            std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }

    // None after the window's set-up, which has notices of its own.
    void ExpectNoNotices() const
    {
        const auto notices = fake.Notices();
        for (std::size_t n = setUpNotices; n < notices.size(); ++n) ADD_FAILURE() << "notice: " << notices[n].title;
    }

    // An input event as the services' thread hands it on; true when it reached an output.
    bool Forwarded(DWORD message)
    {
        const std::size_t before = fake.SentCount();
        fake.Deliver(MIM_DATA, message);
        // The count must grow by exactly one, so a message sent twice fails as well as a lost one.
        // It is tested first, which also keeps back() from being called on an empty list.
        return fake.SentCount() == before + 1 && fake.Sent().back() == message;
    }

    fake::Platform& fake = fake::Platform::Get();
    CWnd window;
    CComboBox outputList;
    CComboBox inputList;
    // Declared after the window and the lists, because members are initialised in the order of
    // their declaration and the watch is built from these three.
    CDeviceWatch watch{window, outputList, inputList};
    std::size_t setUpNotices = 0;
};

struct RefillCase {
    // Becomes part of the test's name, so it must be unique within its suite and hold nothing but
    // letters and digits.
    const char* name;
    Names outputs, inputs;
    int output, input;  // chosen before the change
    Names newOutputs, newInputs;
    // What the boxes should show, which differs from the device names: output 0 appears as "Midi
    // Mapper (name)", while inputs appear plainly.
    Names outputEntries, inputEntries;
    int outputSelection, inputSelection;
};

class RefillTest : public DeviceChangeTest, public ::testing::WithParamInterface<RefillCase> {};

TEST_P(RefillTest, ListsFollowByTheSetUpRulesAndKeepTheChoice)
{
    const RefillCase& c = GetParam();
    Open(c.outputs, c.inputs, c.output, c.input);
    fake.ClearCalls();

    Change(c.newOutputs, c.newInputs);

    EXPECT_EQ(fake.Entries(outputList.m_hWnd), c.outputEntries);
    EXPECT_EQ(fake.Entries(inputList.m_hWnd), c.inputEntries);
    EXPECT_EQ(fake.Selection(outputList.m_hWnd), c.outputSelection);
    EXPECT_EQ(fake.Selection(inputList.m_hWnd), c.inputSelection);
    // A sorted box may put an added string anywhere, whereas an inserted one stays at its index.
    // The index is used as the device number, so the two must agree.
    EXPECT_EQ(Count("SendMessage(combo1, CB_ADDSTRING") + Count("SendMessage(combo2, CB_ADDSTRING"), 0);
    // Both lists change in each of the cases, and the window is redrawn for both.
    EXPECT_EQ(Count("InvalidateRect(win1, null, FALSE)"), 2);
    ExpectNoNotices();
}

// The choice follows the device's name and its place among equal names, not its index. In
// DeviceAppearsInFront the chosen B moves from 1 to 2. In TwinsKeptByTheirOrder the second T is
// chosen, at 2 among the outputs, and is found again at 1 once A has gone. If that device is no
// longer there, as when one of two T remains, the selection falls back to 0, or to CB_ERR in an
// empty list. The label does not take part: "Midi Mapper (A)" is found again as plain A.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefillTest,
    ::testing::Values(
        RefillCase{"DeviceAppearsInFront", {"A", "B"}, {"X"}, 1, 0, {"C", "A", "B"}, {"Y", "X"},
                   {"Midi Mapper (C)", "A", "B"}, {"Y", "X"}, 2, 1},
        RefillCase{"ChosenDeviceLeaves", {"A", "B"}, {"X", "Y"}, 1, 1, {"A"}, {"X"}, {"Midi Mapper (A)"}, {"X"}, 0, 0},
        RefillCase{"MapperLabelFollowsDeviceZero", {"A", "B"}, {"X"}, 0, 0, {"C", "A"}, {"Z"},
                   {"Midi Mapper (C)", "A"}, {"Z"}, 1, 0},
        RefillCase{"TwinsKeptByTheirOrder", {"A", "T", "T"}, {"T", "T"}, 2, 1, {"T", "T"}, {"Q", "T", "T"},
                   {"Midi Mapper (T)", "T"}, {"Q", "T", "T"}, 1, 2},
        RefillCase{"FirstTwinLeavesSecondBecomesFirst", {"A", "T", "T"}, {"X"}, 2, 0, {"A", "T"}, {"X", "Y"},
                   {"Midi Mapper (A)", "T"}, {"X", "Y"}, 0, 0},
        RefillCase{"AllLeaveWithoutANotice", {"A"}, {"X"}, 0, 0, {}, {}, {}, {}, CB_ERR, CB_ERR},
        RefillCase{"FirstDevicesArriveWithoutANotice", {}, {}, CB_ERR, CB_ERR, {"A"}, {"X"}, {"Midi Mapper (A)"},
                   {"X"}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceChangeTest, AnUnchangedSnapshotLeavesBothListsAlone)
{
    Open({"A", "B"}, {"X"}, 1, 0);

    Change({"A", "B"}, {"X"});

    // Adding the counts lets one comparison with 0 cover both the refills and the redraws.
    EXPECT_EQ(Count("SendMessage(combo1, CB_RESETCONTENT") + Count("SendMessage(combo1, CB_INSERTSTRING") +
                  Count("SendMessage(combo2, CB_RESETCONTENT") + Count("SendMessage(combo2, CB_INSERTSTRING") +
                  Count("InvalidateRect("),
              0);
    EXPECT_EQ(fake.Selection(outputList.m_hWnd), 1);
}

TEST_F(DeviceChangeTest, OnlyTheListThatChangedIsFilledAgain)
{
    Open({"A", "B"}, {"X"}, 1, 0);

    Change({"A", "B"}, {"X", "Y"});

    EXPECT_EQ(Count("SendMessage(combo1, CB_RESETCONTENT") + Count("SendMessage(combo1, CB_INSERTSTRING"), 0);
    EXPECT_EQ(Count("SendMessage(combo2, CB_RESETCONTENT"), 1);
    EXPECT_THAT(fake.Entries(inputList.m_hWnd), ::testing::ElementsAre("X", "Y"));
}

TEST_F(DeviceChangeTest, ADroppedDownListIsFilledAfterItCloses)
{
    Open({"A"}, {"X"});
    // The input box is the one held open while the outputs change: either box being down puts off
    // the whole look, not just its own refill.
    fake.SetDropped(inputList.m_hWnd, true);

    Change({"A", "B"}, {"X"});
    EXPECT_EQ(Count("midi"), 0) << "not even the counts, which renumber the devices";
    EXPECT_THAT(fake.Entries(outputList.m_hWnd), ::testing::ElementsAre("Midi Mapper (A)"));

    fake.SetDropped(inputList.m_hWnd, false);
    // The close of the box starts the look that was put off; no second device message is needed.
    watch.ListClosed();
    EXPECT_THAT(fake.Entries(outputList.m_hWnd), ::testing::ElementsAre("Midi Mapper (A)", "B"));

    // Closing a list with nothing pending changes nothing.
    fake.ClearCalls();
    watch.ListClosed();
    EXPECT_TRUE(fake.Calls().empty());
}

TEST_F(DeviceChangeTest, ARefillNeverTouchesAnOpenLink)
{
    Open({"A", "B"}, {"X", "Y"}, 1, 1);
    watch.Connect();
    const HMIDIOUT output = g_hMidiOut;
    const HMIDIIN input = g_hMidiIn;
    fake.ClearCalls();

    // The linked B and Y both move from number 1 to 2. An open handle stays with its device, so
    // the new numbers are no reason to reopen.
    Change({"C", "A", "B"}, {"Z", "X", "Y"});

    EXPECT_EQ(g_hMidiOut.load(), output);
    EXPECT_EQ(g_hMidiIn.load(), input);
    EXPECT_EQ(Count("midiOutClose") + Count("midiInClose") + Count("midiOutOpen") + Count("midiInOpen"), 0);
    EXPECT_TRUE(Forwarded(0x403C90));
    ExpectNoNotices();
}

// Which direction goes and comes back, as the devices the system lists.
struct ReturnCase {
    const char* name;
    Names outputsAway, inputsAway;      // while the device is away
    Names outputsBack, inputsBack;      // once it is back
    // The value is -1 for a direction that never left, for which no open is expected.
    int outputBack, inputBack;          // its device numbers then
};

class LinkReturnTest : public DeviceChangeTest, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(LinkReturnTest, TheLinkComesBackByItselfWithNothingFromBefore)
{
    const ReturnCase& c = GetParam();
    Open({"A", "B"}, {"X", "Y"}, 1, 1);
    watch.Connect();
    ASSERT_TRUE(Forwarded(0x403C90));

    // The link is let go here, so the handle of the direction that left is cleared and its device
    // can be opened anew later.
    Change(c.outputsAway, c.inputsAway);
    // Away: nothing reaches the output, and nothing is held for later.
    fake.Deliver(MIM_DATA, 0x413C90);
    // Taken after the event above, so the later comparison catches a message that was held back
    // and sent on reconnecting.
    const std::size_t sentWhileAway = fake.SentCount();

    fake.ClearCalls();
    Change(c.outputsBack, c.inputsBack);
    EXPECT_EQ(Count("midiOutOpen(dev=" + std::to_string(c.outputBack) + ","), c.outputBack >= 0 ? 1 : 0);
    EXPECT_EQ(Count("midiInOpen(dev=" + std::to_string(c.inputBack) + ","), c.inputBack >= 0 ? 1 : 0);
    // The two bools add up as integers, 1 for one returning direction and 2 for both. Together
    // with the lines above, this rules out an open at any other number.
    EXPECT_EQ(Count("midiOutOpen(") + Count("midiInOpen("), (c.outputBack >= 0) + (c.inputBack >= 0));
    EXPECT_NE(g_hMidiOut.load(), nullptr);
    EXPECT_NE(g_hMidiIn.load(), nullptr);
    EXPECT_EQ(fake.SentCount(), sentWhileAway) << "nothing replayed";
    EXPECT_TRUE(Forwarded(0x423C90));
    // The messages sent outlast ClearCalls, so the first one is still the event from before the
    // device left.
    EXPECT_EQ(fake.Sent().front(), 0x403C90u);
    ExpectNoNotices();
}

// The device is found by name wherever it returns: B leaves number 1 and comes back at 2 behind C
// and A, and Y comes back at 0 in front of X. In BothBack the two directions return at different
// numbers, 0 and 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkReturnTest,
    ::testing::Values(
        ReturnCase{"OutputBackAtAnotherNumber", {"A"}, {"X", "Y"}, {"C", "A", "B"}, {"X", "Y"}, 2, -1},
        ReturnCase{"InputBackAtAnotherNumber", {"A", "B"}, {"X"}, {"A", "B"}, {"Y", "X"}, -1, 0},
        ReturnCase{"BothBack", {"A"}, {"X"}, {"B", "A"}, {"X", "Z", "Y"}, 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceChangeTest, ADeviceThatTookTheOldNumberIsNotOpened)
{
    Open({"A", "B"}, {"X", "Y"}, 1, 1);
    watch.Connect();

    // C and Z now hold number 1, where B and Y were linked. Reopening by number would link the
    // wrong devices.
    Change({"A", "C"}, {"X", "Z"});
    EXPECT_EQ(g_hMidiOut.load(), nullptr);
    EXPECT_EQ(g_hMidiIn.load(), nullptr);
    // The fake's own state is checked too: a link let go must be closed, not just forgotten.
    EXPECT_FALSE(fake.OutputOpen());
    EXPECT_FALSE(fake.InputOpen());

    fake.ClearCalls();
    Change({"A", "C", "B"}, {"X", "Z", "Y"});
    EXPECT_EQ(Count("midiOutOpen(dev=2,"), 1);
    EXPECT_EQ(Count("midiInOpen(dev=2,"), 1);
    ExpectNoNotices();
}

// Twins, as the services number them: each unit keeps its name while it is
// present. "Name@unit" is a device listed as Name.
struct TwinCase {
    const char* name;
    // The part after the @ never shows in a list: "T@1" is listed as T and "2- T@2" as "2- T". It
    // does decide which handles are lost when a unit leaves.
    Names twins;           // outputs and inputs alike
    int linked;            // the twin chosen for both directions
    Names whileAway;       // after one twin left
    Names back;            // after it came back
    int reopenedAt;        // where ours opens again once back; -1: never closed
};

class TwinTest : public DeviceChangeTest, public ::testing::WithParamInterface<TwinCase> {};

TEST_P(TwinTest, OnlyItsOwnHandleLetsALinkGoAndTheTwinIsNeverOpened)
{
    const TwinCase& c = GetParam();
    Open(c.twins, c.twins, c.linked, c.linked);
    watch.Connect();
    const HMIDIOUT output = g_hMidiOut;
    const HMIDIIN input = g_hMidiIn;
    fake.ClearCalls();

    Change(c.whileAway, c.whileAway);
    EXPECT_EQ(Count("midiOutOpen(") + Count("midiInOpen("), 0) << "the twin is never opened";
    if (c.reopenedAt < 0) {
        // The same handles must remain even where the linked twin's number changed, as from 1 to 0
        // when the first twin leaves.
        EXPECT_EQ(g_hMidiOut.load(), output);
        EXPECT_EQ(g_hMidiIn.load(), input);
        EXPECT_TRUE(Forwarded(0x403C90));
    } else {
        EXPECT_EQ(g_hMidiOut.load(), nullptr);
        EXPECT_EQ(g_hMidiIn.load(), nullptr);
    }

    fake.ClearCalls();
    Change(c.back, c.back);
    const std::string at = std::to_string(c.reopenedAt);
    // Two opens mean one output and one input, since both directions use the same twin.
    EXPECT_EQ(Count("midiOutOpen(") + Count("midiInOpen("), c.reopenedAt < 0 ? 0 : 2);
    EXPECT_EQ(Count("midiOutOpen(dev=" + at + ",") + Count("midiInOpen(dev=" + at + ","), c.reopenedAt < 0 ? 0 : 2);
    EXPECT_TRUE(Forwarded(0x413C90));
    ExpectNoNotices();
}

// The last case is the one that names cannot settle. The list goes from two T to one, which looks
// as if the second, linked one had left, yet its handle still answers for T@2. The link must stay.
// In OursLeavesAndReturns the unit does go, and it is opened again at 1 because its twin has moved
// to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, TwinTest,
    ::testing::Values(
        TwinCase{"TheOtherTwinLeavesAndReturns", {"T@1", "2- T@2"}, 1, {"2- T@2"}, {"T@1", "2- T@2"}, -1},
        TwinCase{"OursLeavesAndReturns", {"T@1", "2- T@2"}, 0, {"2- T@2"}, {"2- T@2", "T@1"}, 1},
        TwinCase{"OursIsSecondAndLeaves", {"T@1", "2- T@2"}, 1, {"T@1"}, {"T@1", "2- T@2"}, 1},
        // A system that shows twins alike: ours moves up a place and stays.
        TwinCase{"AlikeTheFirstLeaves", {"T@1", "T@2"}, 1, {"T@2"}, {"T@2", "T@1"}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// A keyboard pulled in the middle of a chord: what it left sounding is
// released on the output that stays; an output that left is not sent to.
struct PullCase {
    const char* name;
    Names outputsAfter, inputsAfter;
    // Expected number of midiOutReset calls: 1 when the input leaves and the output stays,
    // otherwise 0.
    int resets;
};

class PullTest : public DeviceChangeTest, public ::testing::WithParamInterface<PullCase> {};

TEST_P(PullTest, AnInputThatLeavesHasItsNotesReleasedOnTheOutput)
{
    const PullCase& c = GetParam();
    Open({"Synth"}, {"Keys"});
    watch.Connect();
    const HMIDIOUT output = g_hMidiOut;
    // Leaves a note sounding, for which no note-off will come once the keyboard is gone.
    ASSERT_TRUE(Forwarded(0x643C90));
    fake.ClearCalls();

    Change(c.outputsAfter, c.inputsAfter);

    const auto calls = fake.Calls();
    EXPECT_EQ(Count("midiOutReset(out1)"), c.resets);
    if (c.resets > 0) {
        // Both searches run over the one copy in calls, so their iterators can be compared for
        // order. A close that is missing gives end(), which is not less than the reset, and the
        // test fails.
        const auto closed = std::find_if(calls.begin(), calls.end(), [](const std::string& call) { return call.rfind("midiInClose(", 0) == 0; });
        const auto reset = std::find(calls.begin(), calls.end(), "midiOutReset(out1) = 0");
        EXPECT_LT(closed, reset) << "the input is closed first: no note-on can follow the release";
        EXPECT_EQ(g_hMidiOut.load(), output) << "the output stays for the keyboard's return";
    }
    ExpectNoNotices();
}

// With both gone there is no output left to release notes on. When the output alone leaves, the
// keyboard is still there, and again no reset is sent.
INSTANTIATE_TEST_SUITE_P(Cases, PullTest,
                         ::testing::Values(PullCase{"InputLeaves", {"Synth"}, {}, 1},
                                           PullCase{"BothLeave", {}, {}, 0},
                                           PullCase{"OutputLeaves", {}, {"Keys"}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceChangeTest, EveryChangeLooksOnceMoreALittleLater)
{
    Open({"A", "B"}, {"X", "Y"}, 1, 1);
    watch.Connect();
    Change({"A"}, {"X"});
    // A timer is pending after the change, under the watch's own number on its window.
    EXPECT_EQ(fake.Timers().count({window.m_hWnd, CDeviceWatch::kLookAgainTimer}), 1u);
    EXPECT_EQ(fake.Timers().at({window.m_hWnd, CDeviceWatch::kLookAgainTimer}), CDeviceWatch::kLookAgainMs);

    // The devices came back, but the system reported that before its list
    // showed them, and reports nothing more.
    fake.SetDevices({"A", "B"}, {"X", "Y"});
    fake.ClearCalls();
    // Called directly in place of the timer message, so the test need not wait for the period to
    // pass.
    watch.LookAgain();

    EXPECT_EQ(Count("midiOutOpen(dev=1,"), 1);
    EXPECT_EQ(Count("midiInOpen(dev=1,"), 1);
    // A window timer repeats until it is killed, so the look has to end it.
    EXPECT_EQ(Count("KillTimer(win1, 1)"), 1);
    EXPECT_TRUE(fake.Timers().empty()) << "one more look, not a poll";
    EXPECT_TRUE(Forwarded(0x403C90));
    ExpectNoNotices();
}

TEST_F(DeviceChangeTest, AConnectNoticeThatLetsTheListsChangeFollowsTheDeviceThatOpened)
{
    Open({"A", "B"}, {"X"}, 1, 0);
    // The input's open fails with a notice; while it is open, the output
    // just opened (B) leaves and the lists are filled again.
    fake.Script("midiInOpen", {MMSYSERR_ALLOCATED});
    bool changed = false;
    fake.OnMessageBox([&](const fake::Notice&) {
        // The flag lets the devices change once, even if a further notice were raised.
        if (std::exchange(changed, true)) return;
        fake.SetDevices({"A"}, {"X"});
        watch.DevicesChanged();
    });
    watch.Connect();
    // The hook refers to this test's local variables and must not outlive them.
    fake.OnMessageBox(nullptr);
    ASSERT_TRUE(changed);
    EXPECT_EQ(fake.Selection(outputList.m_hWnd), 0) << "the list now shows A";

    fake.ClearCalls();
    // The same devices again, but now outside the notice: this look compares the link with what is
    // present and finds B missing.
    Change({"A"}, {"X"});
    EXPECT_EQ(g_hMidiOut.load(), nullptr) << "B's link is let go";
    // Had Connect read the list for the name after the notice, it would have taken A, at index 0,
    // for the linked device and kept a dead link.
    EXPECT_EQ(Count("midiOutOpen("), 0) << "A, which the list showed after the notice, is not what opened";

    Change({"A", "B"}, {"X"});
    EXPECT_EQ(Count("midiOutOpen(dev=1,"), 1);
}

TEST_F(DeviceChangeTest, DisconnectWhileAwayLeavesNothingToComeBack)
{
    Open({"A", "B"}, {"X", "Y"}, 1, 1);
    watch.Connect();
    Change({"A"}, {"X"});

    // Besides closing what is open, this must drop the names being waited for, or the next change
    // would open B and Y again.
    watch.Disconnect();
    fake.ClearCalls();
    Change({"A", "B"}, {"X", "Y"});

    EXPECT_EQ(Count("midiOutOpen(") + Count("midiInOpen("), 0);
    EXPECT_FALSE(fake.OutputOpen());
    EXPECT_FALSE(fake.InputOpen());
    ExpectNoNotices();
}

TEST_F(DeviceChangeTest, ConnectWhileAwayOpensTheChoiceAndFollowsItInstead)
{
    Open({"A", "B"}, {"X", "Y"}, 1, 1);
    watch.Connect();
    Change({"A"}, {"X", "Y"});  // the output left; the list now shows only A

    watch.Connect();  // opens A, the list's choice
    EXPECT_NE(g_hMidiOut.load(), nullptr);
    fake.ClearCalls();
    // B returns at 1 while A stays linked at 0. Neither an open nor a close may follow, as the
    // second Connect replaced the device to wait for.
    Change({"A", "B"}, {"X", "Y"});
    EXPECT_EQ(Count("midiOutOpen(") + Count("midiOutClose("), 0) << "A stays linked; B is no longer awaited";
}

TEST_F(DeviceChangeTest, ADeviceBackWithOnlyOneDirectionRestoresThatOne)
{
    Open({"K"}, {"K"}, 0, 0);
    watch.Connect();

    // Both directions of the one device go, and each then waits for its own return.
    Change({}, {});
    Change({}, {"K"});  // back as an input only
    EXPECT_EQ(g_hMidiOut.load(), nullptr);
    EXPECT_NE(g_hMidiIn.load(), nullptr);
    // The input is open but the output handle is null, so the event has to be dropped without an
    // error.
    fake.Deliver(MIM_DATA, 0x403C90);  // goes nowhere, quietly

    Change({"K"}, {"K"});
    EXPECT_NE(g_hMidiOut.load(), nullptr);
    EXPECT_TRUE(Forwarded(0x413C90));
    // Just the last event was sent; the one delivered without an output was not stored for later.
    EXPECT_EQ(fake.SentCount(), 1u);
    ExpectNoNotices();
}

TEST_F(DeviceChangeTest, APortRenamedWhileLinkedIsLetGoUntilTheOldNameReturns)
{
    Open({"A", "B"}, {"X"}, 1, 0);
    watch.Connect();

    // Number 1 is still in use, but under another name, so B2 counts as a different device and is
    // not opened in B's place.
    Change({"A", "B2"}, {"X"});
    EXPECT_EQ(g_hMidiOut.load(), nullptr);
    EXPECT_THAT(fake.Entries(outputList.m_hWnd), ::testing::ElementsAre("Midi Mapper (A)", "B2"));

    fake.ClearCalls();
    Change({"A", "B"}, {"X"});
    EXPECT_EQ(Count("midiOutOpen(dev=1,"), 1);
    ExpectNoNotices();
}

TEST_F(DeviceChangeTest, AFlappingDeviceSettlesOnItsLastState)
{
    Open({"A", "B"}, {"X", "Y"}, 1, 1);
    watch.Connect();

    for (int flap = 0; flap < 100; ++flap) {
        // Even rounds take the devices away and odd ones bring them back, so the last round, 99,
        // leaves both linked.
        const bool present = flap % 2 == 1;
        Change(present ? Names{"A", "B"} : Names{"A"}, present ? Names{"X", "Y"} : Names{"X"});
        ASSERT_EQ(g_hMidiOut.load() != nullptr, present) << "flap " << flap;
        ASSERT_EQ(g_hMidiIn.load() != nullptr, present) << "flap " << flap;
    }
    // The output goes for good while Y moves from 1 to 0, so this last state differs between the
    // two directions.
    Change({"A"}, {"Y"});
    EXPECT_THAT(fake.Entries(outputList.m_hWnd), ::testing::ElementsAre("Midi Mapper (A)"));
    EXPECT_THAT(fake.Entries(inputList.m_hWnd), ::testing::ElementsAre("Y"));
    EXPECT_EQ(g_hMidiOut.load(), nullptr);
    EXPECT_NE(g_hMidiIn.load(), nullptr);
    ExpectNoNotices();
}

// A device that left and came back before the window looked: the names are
// the same as before, but the services report the link gone, through the
// call that probes that direction.
struct LostLinkCase {
    const char* name;
    // The output is probed with midiOutGetID and the input by starting it again, which changes
    // nothing on an input already running.
    const char* probe;  // the call that reports the link gone
    const char* closed;
    const char* opened;
    const char* untouched;  // the other direction, still linked
};

class LostLinkTest : public DeviceChangeTest, public ::testing::WithParamInterface<LostLinkCase> {};

TEST_P(LostLinkTest, ADeviceLostAndBackBetweenTwoLooksIsOpenedAgain)
{
    const LostLinkCase& c = GetParam();
    Open({"A"}, {"X"});
    watch.Connect();
    const HMIDIOUT outputBefore = g_hMidiOut;
    const HMIDIIN inputBefore = g_hMidiIn;

    // The script holds a single result, which the probe uses up. Reopening the input calls
    // midiInStart again and gets a normal answer.
    fake.Script(c.probe, {MIDIERR_NODEVICE});
    fake.ClearCalls();
    Change({"A"}, {"X"});

    EXPECT_EQ(Count(c.closed), 1);
    EXPECT_EQ(Count(c.opened), 1);
    EXPECT_EQ(Count(c.untouched), 0) << "the other direction was still linked";
    EXPECT_NE(g_hMidiOut.load(), nullptr);
    EXPECT_NE(g_hMidiIn.load(), nullptr);
    // Comparing the two bools for inequality is an exclusive or: it fails if neither handle
    // changed and also if both did.
    EXPECT_NE(g_hMidiOut.load() != outputBefore, g_hMidiIn.load() != inputBefore) << "exactly one was opened anew";
    EXPECT_TRUE(Forwarded(0x403C90));
    ExpectNoNotices();
}

INSTANTIATE_TEST_SUITE_P(
    Directions, LostLinkTest,
    ::testing::Values(LostLinkCase{"Input", "midiInStart", "midiInClose(", "midiInOpen(dev=0,", "midiOutClose("},
                      LostLinkCase{"Output", "midiOutGetID", "midiOutClose(", "midiOutOpen(dev=0,", "midiInClose("}),
    [](const ::testing::TestParamInfo<LostLinkCase>& info) { return std::string(info.param.name); });

TEST_F(DeviceChangeTest, AReturnThatFailsToOpenWaitsQuietlyForTheNextChange)
{
    Open({"A"}, {"X"});
    watch.Connect();
    Change({}, {});

    fake.Script("midiOutOpen", {MMSYSERR_ALLOCATED});
    // Here midiInOpen succeeds and the start fails, so there is an open handle to give back.
    // Keeping it would make the input look linked and prevent the retry.
    fake.Script("midiInStart", {MIDIERR_NODEVICE});
    Change({"A"}, {"X"});
    EXPECT_EQ(g_hMidiOut.load(), nullptr);
    EXPECT_EQ(g_hMidiIn.load(), nullptr);
    EXPECT_FALSE(fake.InputOpen()) << "an input that would not start is closed again";

    // The names are the same as at the last look, so no list needs filling, yet the links still
    // waiting must be tried again.
    Change({"A"}, {"X"});
    EXPECT_NE(g_hMidiOut.load(), nullptr);
    EXPECT_NE(g_hMidiIn.load(), nullptr);
    ExpectNoNotices();
}

}  // namespace
