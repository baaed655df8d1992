/*
 * Checks how FillDeviceLists turns the system's MIDI outputs and inputs into the entries of two
 * combo boxes. The fixture gives each test a reset fake platform with a fresh window and two
 * lists; a test scripts devices or failures, fills the lists, then reads back entries, selections,
 * notices or the call log. A table covers naming and failed queries, and separate tests cover call
 * order, devices that arrive while a notice is open, and having no devices.
 */
#include <afxwin.h>
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <utility>

#include "device_lists.h"
#include "device_watch.h"
#include "fake_platform.h"

namespace {

using ::testing::ElementsAre;
using Names = std::vector<std::string>;

class DeviceListsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake.Reset();
        // Creation order matters: the expected call log names these handles win1, combo1 and
        // combo2, with the output list first.
        window.m_hWnd = fake.NewWindow();
        outputList.m_hWnd = fake.NewComboBox();
        inputList.m_hWnd = fake.NewComboBox();
    }

    void Fill() { FillDeviceLists(window, outputList, inputList); }

    // One shared instance serves all tests, so scripted devices and logged calls would leak from
    // one test to the next without the Reset in SetUp.
    fake::Platform& fake = fake::Platform::Get();
    CWnd window;
    CComboBox outputList;
    CComboBox inputList;
};

struct ListsCase {
    // Becomes part of the gtest name, so it must be unique in the table and hold no spaces or
    // punctuation.
    const char* name;
    Names outputs;
    Names inputs;
    // Zero-based device numbers whose capabilities query is made to fail; {1} fails the second
    // device.
    std::vector<UINT> failingOutputs;
    std::vector<UINT> failingInputs;
    Names outputEntries;
    Names inputEntries;
};

class DeviceListsCaseTest : public DeviceListsTest, public ::testing::WithParamInterface<ListsCase> {};

TEST_P(DeviceListsCaseTest, PositionsAreDeviceNumbers)
{
    const ListsCase& c = GetParam();
    fake.SetDevices(c.outputs, c.inputs);
    for (UINT n : c.failingOutputs) fake.FailOutputCaps(n);
    for (UINT n : c.failingInputs) fake.FailInputCaps(n);

    Fill();

    EXPECT_EQ(fake.Entries(outputList.m_hWnd), c.outputEntries);
    EXPECT_EQ(fake.Entries(inputList.m_hWnd), c.inputEntries);
    // A filled list has its first entry selected; an empty one reports CB_ERR.
    EXPECT_EQ(fake.Selection(outputList.m_hWnd), c.outputEntries.empty() ? CB_ERR : 0);
    EXPECT_EQ(fake.Selection(inputList.m_hWnd), c.inputEntries.empty() ? CB_ERR : 0);
}

// With its terminator this takes exactly the 32 characters of the record's name field.
const std::string k31 = "A device name of 31 characters.";
// Longer than the 32-character field, so the expected entry ends at "and".
const std::string k40 = "A name that fills the record and more......";

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceListsCaseTest,
    ::testing::Values(
        ListsCase{"TwoOfEach", {"A", "B"}, {"X", "Y"}, {}, {}, {"Midi Mapper (A)", "B"}, {"X", "Y"}},
        ListsCase{"SingleOutput", {"Solo"}, {"In"}, {}, {}, {"Midi Mapper (Solo)"}, {"In"}},
        ListsCase{"NamesThatSortDifferently",
                  {"Zeta", "Alpha", "Mu"},
                  {"zz", "aa"},
                  {},
                  {},
                  {"Midi Mapper (Zeta)", "Alpha", "Mu"},
                  {"zz", "aa"}},
        ListsCase{"LongestNameShownWhole", {k31}, {k31}, {}, {}, {"Midi Mapper (" + k31 + ")"}, {k31}},
        // A record whose name fills it with no terminator is read no further.
        ListsCase{"UnterminatedName", {"O"}, {k40}, {}, {}, {"Midi Mapper (O)"}, {k40.substr(0, 32)}},
        // A failed query keeps its position, with the most recent name read.
        ListsCase{"FailedQueryKeepsPosition", {"A", "B", "C"}, {"X"}, {1}, {}, {"Midi Mapper (A)", "A", "C"}, {"X"}},
        ListsCase{"FailedFirstOutput", {"A", "B"}, {"X"}, {0}, {}, {"Midi Mapper ()", "B"}, {"X"}},
        ListsCase{"NameCarriesOverToInputs", {"A", "B"}, {"X", "Y"}, {}, {0}, {"Midi Mapper (A)", "B"}, {"B", "Y"}},
        ListsCase{"NoOutputs", {}, {"X"}, {}, {}, {}, {"X"}},
        ListsCase{"NoInputs", {"A"}, {}, {}, {}, {"Midi Mapper (A)"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceListsTest, ReadsOneSnapshotThenInsertsAtPositionsAndRepaints)
{
    fake.SetDevices({"A", "B"}, {"X"});

    Fill();

    // Both counts and every name are read before the first insertion. The sizes 52 and 44 are
    // those of the ANSI output and input capability records. CB_INSERTSTRING puts an entry at the
    // given index without sorting, which keeps positions equal to device numbers.
    EXPECT_THAT(fake.Calls(),
                ElementsAre("midiOutGetNumDevs()", "midiInGetNumDevs()", "midiOutGetDevCapsA(0, 52) = 0",
                            "midiOutGetDevCapsA(1, 52) = 0", "midiInGetDevCapsA(0, 44) = 0",
                            "SendMessage(combo1, CB_INSERTSTRING, 0, \"Midi Mapper (A)\")",
                            "SendMessage(combo1, CB_INSERTSTRING, 1, \"B\")",
                            "SendMessage(combo1, CB_SETCURSEL, 0)", "InvalidateRect(win1, null, FALSE)",
                            "SendMessage(combo2, CB_INSERTSTRING, 0, \"X\")",
                            "SendMessage(combo2, CB_SETCURSEL, 0)", "InvalidateRect(win1, null, FALSE)"));
    EXPECT_TRUE(fake.Notices().empty());
}

// A notice's message loop delivers device changes: what arrives while one
// is open is listed once, in device order, whichever list it joins.
struct NoticeCase {
    const char* what;
    Names outputs, inputs;        // at set-up
    // The full device set after the change, so devices that were already present are repeated
    // here.
    Names laterOutputs, laterInputs;  // while the first notice is open
    Names outputEntries, inputEntries;
};

TEST_F(DeviceListsTest, ADeviceThatArrivesWhileANoticeIsOpenIsListedOnce)
{
    const NoticeCase cases[] = {
        {"an output arrives during the no-outputs notice", {}, {"X"}, {"A"}, {"X"}, {"Midi Mapper (A)"}, {"X"}},
        {"an input arrives during the no-inputs notice", {"A"}, {}, {"A"}, {"X", "Y"}, {"Midi Mapper (A)"}, {"X", "Y"}},
        {"both arrive during the first notice", {}, {}, {"A", "B"}, {"X"}, {"Midi Mapper (A)", "B"}, {"X"}},
    };
    for (const NoticeCase& c : cases) {
        // Runs again for each case, so entries and notices from the previous one cannot count
        // towards this one.
        SetUp();
        CDeviceWatch watch{window, outputList, inputList};
        fake.SetDevices(c.outputs, c.inputs);
        bool arrived = false;
        fake.OnMessageBox([&](const fake::Notice&) {
            // exchange returns the old value, so only the first notice changes the devices; later
            // ones return at once.
            if (std::exchange(arrived, true)) return;
            fake.SetDevices(c.laterOutputs, c.laterInputs);
            watch.DevicesChanged();
        });

        Fill();

        EXPECT_TRUE(arrived) << c.what;
        EXPECT_EQ(fake.Entries(outputList.m_hWnd), c.outputEntries) << c.what;
        EXPECT_EQ(fake.Entries(inputList.m_hWnd), c.inputEntries) << c.what;
        EXPECT_EQ(fake.Selection(outputList.m_hWnd), 0) << c.what;
        EXPECT_EQ(fake.Selection(inputList.m_hWnd), 0) << c.what;
        // The handler refers to arrived and watch, which end with this iteration, so it is removed
        // first.
        fake.OnMessageBox(nullptr);
    }
}

TEST_F(DeviceListsTest, NoDevicesWarnsForOutputsThenInputs)
{
    // No devices are set after the reset, so both counts are zero.
    Fill();

    const auto notices = fake.Notices();
    // Stops the test here on a wrong count, before the indexing below could run past the end.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].text, "There are no midi outputs. Check your midi interface and try again.");
    EXPECT_EQ(notices[0].title, "No Midi Outputs Detected");
    EXPECT_EQ(notices[1].text, "There are no midi inputs. Check your midi interface and try again.");
    EXPECT_EQ(notices[1].title, "No Midi Inputs Detected");
    for (const auto& notice : notices) {
        EXPECT_EQ(notice.type, MB_ICONWARNING);
        EXPECT_EQ(notice.owner, window.m_hWnd);
    }
    // An empty list gets a notice in place of the insert, select and repaint calls. 0x30 is
    // MB_ICONWARNING.
    EXPECT_THAT(fake.Calls(), ElementsAre("midiOutGetNumDevs()", "midiInGetNumDevs()",
                                          "MessageBox(win1, \"No Midi Outputs Detected\", 0x30)",
                                          "MessageBox(win1, \"No Midi Inputs Detected\", 0x30)"));
}

}  // namespace
