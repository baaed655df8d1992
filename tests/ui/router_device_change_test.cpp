// Devices that come and go while the router window is open, through the real
// window layer: the MIDI services' report (here made by the test) reaches the
// window as WM_DEVICECHANGE, and the lists follow.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <dbt.h>

#include "device_change_seam.h"
#include "fake_platform.h"
#include "resource.h"
#include "ui_harness.h"

namespace {

using Names = std::vector<std::string>;

// Null when the control is not a drop-down list. The callers use the result unchecked, so the id
// must be that of one of the two lists.
QComboBox* List(HWND router, int id)
{
    return qobject_cast<QComboBox*>(WidgetOf(GetDlgItem(router, id)));
}

// Reads the Qt widget itself, not the message layer, so the texts are those the user sees, in list
// order.
Names Entries(HWND router, int id)
{
    Names entries;
    QComboBox* list = List(router, id);
    for (int n = 0; n < list->count(); ++n) entries.push_back(list->itemText(n).toStdString());
    return entries;
}

// The answer is CB_ERR, not 0, when nothing is selected, so an empty list can be told from one
// with its first entry chosen.
int Selection(HWND router, int id)
{
    return static_cast<int>(SendMessage(GetDlgItem(router, id), CB_GETCURSEL, 0, 0));
}

class RouterDeviceChangeTest : public RouterTest {
protected:
    // Compares the whole recorded text, arguments included. The calls are fetched once so that
    // both iterators belong to the same container.
    int CountCalls(const std::string& call) const
    {
        const auto calls = fake.Calls();
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }
};

TEST_F(RouterDeviceChangeTest, ADeviceThatAppearsIsOfferedAndTheChoiceIsKept)
{
    RunRouter(notices, [&](HWND router) {
        // Entry 1 is "Out B". It must still be the chosen device after the refill, though its
        // place changes.
        SendMessage(GetDlgItem(router, IDC_OUTPUT_LIST), CB_SETCURSEL, 1, 0);
        SendMessage(GetDlgItem(router, IDC_INPUT_LIST), CB_SETCURSEL, 0, 0);
        fake.SetDevices({"Out New", "Out A", "Out B"}, {"In A", "In B", "In New"});
        // Reported from another thread, as the MIDI services report.
        std::thread([] { device_change::Report(); }).join();

        // The report only announces the change. The lists follow when this thread handles its
        // messages, so the test waits for the third input before it looks at anything else.
        EXPECT_TRUE(WaitUntil([&] { return Entries(router, IDC_INPUT_LIST).size() == 3; }));
        EXPECT_EQ(Entries(router, IDC_OUTPUT_LIST), (Names{"Midi Mapper (Out New)", "Out A", "Out B"}));
        EXPECT_EQ(Entries(router, IDC_INPUT_LIST), (Names{"In A", "In B", "In New"}));
        // "Out New" went in front, so "Out B" moved from 1 to 2: the selection follows the device,
        // not the index.
        EXPECT_EQ(Selection(router, IDC_OUTPUT_LIST), 2);
        EXPECT_EQ(Selection(router, IDC_INPUT_LIST), 0);
    });
    EXPECT_TRUE(notices.Seen().empty());
}

TEST_F(RouterDeviceChangeTest, WhenTheChosenDeviceLeavesTheFirstIsChosen)
{
    RunRouter(notices, [&](HWND router) {
        SendMessage(GetDlgItem(router, IDC_OUTPUT_LIST), CB_SETCURSEL, 1, 0);
        SendMessage(GetDlgItem(router, IDC_INPUT_LIST), CB_SETCURSEL, 1, 0);
        // Both chosen devices go, but an output remains and no input does, which gives the two
        // outcomes checked below: entry 0 and no selection.
        fake.SetDevices({"Out A"}, {});
        device_change::Report();

        EXPECT_TRUE(WaitUntil([&] { return Entries(router, IDC_INPUT_LIST).empty(); }));
        EXPECT_EQ(Entries(router, IDC_OUTPUT_LIST), (Names{"Midi Mapper (Out A)"}));
        EXPECT_EQ(Selection(router, IDC_OUTPUT_LIST), 0);
        EXPECT_EQ(Selection(router, IDC_INPUT_LIST), CB_ERR);
    });
    EXPECT_TRUE(notices.Seen().empty()) << "the no-device notices belong to the set-up alone";
}

TEST_F(RouterDeviceChangeTest, AnOpenDropDownListIsFilledAfterItCloses)
{
    RunRouter(notices, [&](HWND router) {
        QComboBox* inputs = List(router, IDC_INPUT_LIST);
        inputs->showPopup();
        // The popup must really be open before the change arrives, or the refill would not be put
        // off.
        ASSERT_TRUE(WaitUntil([&] { return SendMessage(GetDlgItem(router, IDC_INPUT_LIST), CB_GETDROPPEDSTATE, 0, 0); }));
        fake.SetDevices({"Out A", "Out B"}, {"In A", "In B", "In New"});
        fake.ClearCalls();
        // Sent straight to the window instead of through Report, so it has been handled when the
        // call returns and the next two checks need no wait.
        SendMessage(router, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
        EXPECT_EQ(Entries(router, IDC_INPUT_LIST).size(), 2u);
        // Nothing was even asked of the MIDI services: the whole refill is put off, not just its
        // display.
        EXPECT_EQ(CountCalls("midiInGetNumDevs()"), 0);

        inputs->hidePopup();
        // No second report is made; closing the list is enough to bring the refill that was put
        // off.
        EXPECT_TRUE(WaitUntil([&] { return Entries(router, IDC_INPUT_LIST).size() == 3; }));
    });
}

TEST_F(RouterDeviceChangeTest, ABurstOfReportsIsOneRefill)
{
    RunRouter(notices, [&](HWND router) {
        fake.SetDevices({"Out A", "Out B"}, {"In A"});
        fake.ClearCalls();
        // All reported before the window thread looks again: one delivery.
        for (int report = 0; report < 50; ++report) device_change::Report();

        EXPECT_TRUE(WaitUntil([&] { return Entries(router, IDC_INPUT_LIST).size() == 1; }));
        // Handles what is still queued, so that a second refill would show in the count below.
        QApplication::processEvents();
        EXPECT_EQ(CountCalls("midiInGetNumDevs()"), 1);
    });
}

TEST_F(RouterDeviceChangeTest, ALinkWhoseDevicesLeaveComesBackWithThem)
{
    RunRouter(notices, [&](HWND router) {
        SendMessage(GetDlgItem(router, IDC_OUTPUT_LIST), CB_SETCURSEL, 1, 0);
        SendMessage(GetDlgItem(router, IDC_INPUT_LIST), CB_SETCURSEL, 1, 0);
        SendMessage(GetDlgItem(router, IDC_CONNECT), BM_CLICK, 0, 0);
        ASSERT_TRUE(fake.OutputOpen() && fake.InputOpen());

        // Takes away "Out B" and "In B", the two linked devices, while others stay. The link must
        // close, not move to what is left.
        fake.SetDevices({"Out A"}, {"In A"});
        device_change::Report();
        EXPECT_TRUE(WaitUntil([&] { return !fake.OutputOpen() && !fake.InputOpen(); }));

        // The devices come back under other numbers, "Out B" at 2 and "In B" at 0, so reopening by
        // the old number 1 would link the wrong ones.
        fake.SetDevices({"Out C", "Out A", "Out B"}, {"In B", "In A"});
        device_change::Report();
        EXPECT_TRUE(WaitUntil([&] { return fake.OutputOpen() && fake.InputOpen(); }));
        // Shows that the reopened link carries data: the word delivered to the input must leave
        // the output once and unchanged.
        EXPECT_TRUE(fake.Deliver(MIM_DATA, 0x403C90));
        EXPECT_EQ(fake.Sent(), (std::vector<DWORD>{0x403C90}));

        SendMessage(GetDlgItem(router, IDC_DISCONNECT), BM_CLICK, 0, 0);
        EXPECT_FALSE(fake.OutputOpen() || fake.InputOpen());
    });
    EXPECT_TRUE(notices.Seen().empty());
}

}  // namespace
