// The router window as built from its template: geometry, texts, tab
// order, styles, system menu and the painting of the minimized window.
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "resource.h"
#include "ui_harness.h"

namespace {

// A fixed set of devices, two outputs and one input, so that the tests can name the list texts.
class RouterWindowTest : public RouterTest {
protected:
    RouterWindowTest() : RouterTest({"Out A", "Out B"}, {"In A"}) {}
};

// Only the top left corner is converted; the size is added to it. With the client area starting at
// (100, 200), a control at {110, 220, 160, 234} on the screen gives {10, 20, 60, 34}.
RECT ClientRectOf(HWND control, HWND dialog)
{
    RECT rect{};
    GetWindowRect(control, &rect);
    POINT topLeft{rect.left, rect.top};
    ScreenToClient(dialog, &topLeft);
    return {topLeft.x, topLeft.y, topLeft.x + rect.right - rect.left, topLeft.y + rect.bottom - rect.top};
}

// Dialog units to pixels, from the dialog font's metrics as Windows defines them.
RECT Expected(HWND dialog, RECT units)
{
    // Measured with the font the window really uses, so the expected pixels hold on machines with
    // other fonts.
    const QFontMetrics metrics(WidgetOf(dialog)->font());
    // Average letter width over the 52 letters, rounded: a total of 312 gives 312 / 26 = 12, then
    // (12 + 1) / 2 = 6.
    const int x = (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
    const int y = metrics.height();
    // Divides with rounding to the nearest, halves upward: 7 units at base 6 and 4 per unit give
    // (42 + 2) / 4 = 11, where plain division gives 10.
    auto scale = [](int value, int base, int per) { return (value * base + per / 2) / per; };
    // Position and size are converted each on its own, as the dialog manager does.
    const LONG left = scale(units.left, x, 4), top = scale(units.top, y, 8);
    // On the way in, right and bottom hold width and height; on the way out they are edges.
    return {left, top, left + scale(units.right, x, 4), top + scale(units.bottom, y, 8)};
}

struct ControlCase {
    int id;
    const char* className;
    const char* text;
    RECT units;  // x, y, width, height
};

// With a base of 6 by 13, the Connect button's {224, 24, 50, 14} becomes left 336, top 39, right
// 336 + 75 = 411 and bottom 39 + 23 = 62.
const ControlCase kControls[] = {
    {IDC_CONNECT, "QPushButton", "&Connect", {224, 24, 50, 14}},
    {IDC_DISCONNECT, "QPushButton", "&Disconnect", {224, 46, 50, 14}},
    // A drop-down list's text is its selected entry.
    {IDC_INPUT_LIST, "QComboBox", "In A", {75, 18, 116, 98}},
    {IDC_OUTPUT_LIST, "QComboBox", "Midi Mapper (Out A)", {75, 57, 116, 60}},
};

TEST_F(RouterWindowTest, ControlsStandWhereTheTemplatePutsThem)
{
    RunRouter(notices, [](HWND router) {
        RECT client{};
        GetClientRect(router, &client);
        // With left and top at 0, the right and bottom edges are the client area's width and
        // height.
        const RECT size = Expected(router, {0, 0, 281, 124});  // width and height
        EXPECT_EQ(client.right, size.right);
        EXPECT_EQ(client.bottom, size.bottom);

        for (const ControlCase& c : kControls) {
            SCOPED_TRACE(c.id);
            const HWND control = GetDlgItem(router, c.id);
            // Ends the window's body early, since the lines below use the control's widget.
            ASSERT_NE(control, nullptr);
            // The exact class name: a derived class with its own meta-object would fail here.
            EXPECT_STREQ(WidgetOf(control)->metaObject()->className(), c.className);
            EXPECT_EQ(WindowText(control), c.text);
            const RECT actual = ClientRectOf(control, router);
            const RECT expected = Expected(router, c.units);
            EXPECT_EQ(actual.left, expected.left);
            EXPECT_EQ(actual.top, expected.top);
            EXPECT_EQ(actual.right, expected.right);
            // A drop-down list is one line high; the template's height is its dropped part.
            if (std::string(c.className) == "QPushButton") {
                EXPECT_EQ(actual.bottom, expected.bottom);
            }
        }
    });
}

struct TextCase {
    const char* text;
    RECT units;
};

// The rows carry no control ids, so the test finds each label by its exact text, runs of spaces
// included.
const TextCase kTexts[] = {
    {"Midi Input:", {37, 20, 34, 8}},
    {"Midi Output:", {33, 59, 39, 8}},
    {"To use, simply select the MIDI input and output you want to connect from the drop down lists and press "
     "the \"Connect\" button.",
     {7, 100, 267, 17}},
    {"For great midi files and software visit:     http://mr.test", {38, 81, 200, 8}},
};

TEST_F(RouterWindowTest, TextsStandWhereTheTemplatePutsThem)
{
    RunRouter(notices, [](HWND router) {
        const QList<QLabel*> labels = WidgetOf(router)->findChildren<QLabel*>();
        for (const TextCase& c : kTexts) {
            SCOPED_TRACE(c.text);
            const auto found = std::find_if(labels.begin(), labels.end(),
                                            [&](QLabel* label) { return label->text() == QString(c.text); });
            // Checked before the iterator is dereferenced, as a text that differs in one character
            // is not found.
            ASSERT_NE(found, labels.end());
            const RECT expected = Expected(router, c.units);
            // QRect::right() is the last pixel inside, while a RECT's right lies one past it,
            // hence the 1 added in the comparison below.
            const QRect actual = (*found)->geometry();
            EXPECT_EQ(actual.left(), expected.left);
            EXPECT_EQ(actual.top(), expected.top);
            // A one-line text may grow to the right to stay readable in a wider face.
            EXPECT_GE(actual.right() + 1, expected.right);
            EXPECT_TRUE((*found)->isVisible());
        }
        EXPECT_EQ(WindowText(router), "mr.test   Midi Router 1.0");
    });
}

TEST_F(RouterWindowTest, TabFollowsTheTemplateFromConnect)
{
    RunRouter(notices, [](HWND router) {
        // Without focus the first comparison would fail and there would be no widget to take the
        // Tab key.
        WaitUntil([] { return GetFocus() != nullptr; });
        // Connect stands at both ends, to show that Tab wraps round after the last list.
        const int order[] = {IDC_CONNECT, IDC_DISCONNECT, IDC_INPUT_LIST, IDC_OUTPUT_LIST, IDC_CONNECT};
        for (int id : order) {
            EXPECT_EQ(GetFocus(), GetDlgItem(router, id)) << "expected focus on " << id;
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
    });
}

TEST_F(RouterWindowTest, FixedSizeCentredWithoutMinimizeOrMaximizeBox)
{
    RunRouter(notices, [](HWND router) {
        const DWORD style = static_cast<DWORD>(GetWindowLong(router, GWL_STYLE));
        // Compared with the full mask, so each of these bits must be set; a test for non-zero
        // would accept any one of them.
        EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE),
                  WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE);
        // Compared with 0, so a single one of these bits fails the check.
        EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0u);
        EXPECT_EQ(static_cast<DWORD>(GetWindowLong(router, GWL_EXSTYLE)) & WS_EX_APPWINDOW, WS_EX_APPWINDOW);
        EXPECT_EQ(GetWindow(router, GW_OWNER), nullptr);

        QWidget* window = WidgetOf(router);
        // Equal limits are what stops the user from resizing the window.
        EXPECT_EQ(window->minimumSize(), window->maximumSize());
        EXPECT_FALSE(window->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
        // Only the low word holds the id; the high word is a flag saying that there is a default
        // button.
        EXPECT_EQ(LOWORD(SendMessage(router, DM_GETDEFID, 0, 0)), IDC_CONNECT);

        // Centred before it was shown, when its frame was not known yet.
        const QRect screen = QApplication::primaryScreen()->availableGeometry();
        const QRect frame = window->frameGeometry();
        // The position may be off by what the frame adds to the window, plus one pixel for
        // rounding. A title bar of 30 and no side borders allow 31.
        const int slack = std::max(frame.width() - window->width(), frame.height() - window->height()) + 1;
        EXPECT_LE(std::abs(frame.center().x() - screen.center().x()), slack);
        EXPECT_LE(std::abs(frame.center().y() - screen.center().y()), slack);
    });
}

TEST_F(RouterWindowTest, AboutIsTheLastSystemMenuEntryAfterASeparator)
{
    RunRouter(notices, [](HWND router) {
        const HMENU menu = GetSystemMenu(router, FALSE);
        ASSERT_NE(menu, nullptr);
        const int count = GetMenuItemCount(menu);
        // Keeps the positions count - 2 and count - 1 from going negative.
        ASSERT_GE(count, 2);
        // Asked by position, because a separator has no command of its own to look for.
        EXPECT_EQ(GetMenuState(menu, static_cast<UINT>(count - 2), MF_BYPOSITION) & MF_SEPARATOR, MF_SEPARATOR);
        EXPECT_EQ(GetMenuItemID(menu, count - 1), static_cast<UINT>(IDM_ABOUT));
        char text[64] = {};
        GetMenuString(menu, static_cast<UINT>(count - 1), text, sizeof text, MF_BYPOSITION);
        EXPECT_STREQ(text, "&About Quorle...");
        // The system's own entries stay in front of it.
        for (UINT command : {SC_RESTORE, SC_MOVE, SC_MINIMIZE, SC_CLOSE})
            EXPECT_NE(GetMenuState(menu, command, MF_BYCOMMAND), static_cast<UINT>(-1)) << command;
    });
}

TEST_F(RouterWindowTest, ListsShowTheDevicesInDeviceOrder)
{
    RunRouter(notices, [](HWND router) {
        auto* outputs = qobject_cast<QComboBox*>(WidgetOf(GetDlgItem(router, IDC_OUTPUT_LIST)));
        auto* inputs = qobject_cast<QComboBox*>(WidgetOf(GetDlgItem(router, IDC_INPUT_LIST)));
        // Both casts must succeed before the lists are used.
        ASSERT_TRUE(outputs && inputs);
        ASSERT_EQ(outputs->count(), 2);
        // The first output's name appears inside the mapper's entry, not as an entry of its own,
        // so two devices still make two entries and index equals device number.
        EXPECT_EQ(outputs->itemText(0), "Midi Mapper (Out A)");
        EXPECT_EQ(outputs->itemText(1), "Out B");
        EXPECT_EQ(outputs->currentIndex(), 0);
        ASSERT_EQ(inputs->count(), 1);
        EXPECT_EQ(inputs->currentText(), "In A");
    });
    EXPECT_TRUE(notices.Seen().empty());
}

TEST_F(RouterWindowTest, MinimizedWindowDrawsTheIconCentred)
{
    RunRouter(notices, [](HWND router) {
        const HICON icon = reinterpret_cast<HICON>(SendMessage(router, WM_GETICON, ICON_BIG, 0));
        ASSERT_NE(icon, nullptr);
        // The icon used for dragging must be the very same handle, not a second copy.
        EXPECT_EQ(reinterpret_cast<HICON>(SendMessage(router, WM_QUERYDRAGICON, 0, 0)), icon);

        SendMessage(router, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        // The message was sent, not posted, so the state has changed already and no wait is
        // needed.
        ASSERT_TRUE(IsIconic(router));
        QWidget* window = WidgetOf(router);
        // Renders the widget itself instead of copying the screen, so other windows on top of it
        // do not matter.
        const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Keeps the alpha channel, which tells below where the icon is transparent.
        const QImage image = window->windowIcon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
        // An odd remainder is rounded up: a width of 421 leaves 389 pixels, and 390 / 2 puts the
        // icon at 195.
        const int x = (window->width() - 32 + 1) / 2;
        const int y = (window->height() - 32 + 1) / 2;
        const QRgb background = window->palette().window().color().rgb();
        int drawn = 0;
        for (int dy = 0; dy < 32; ++dy)
            for (int dx = 0; dx < 32; ++dx) {
                // Where the icon is transparent, the window's background must show through.
                const QRgb want = qAlpha(image.pixel(dx, dy)) ? image.pixel(dx, dy) : background;
                // Only red, green and blue are compared, since the top byte means nothing in an
                // RGB32 image.
                ASSERT_EQ(shot.pixel(x + dx, y + dy) & 0xFFFFFF, want & 0xFFFFFF) << dx << "," << dy;
                drawn += qAlpha(image.pixel(dx, dy)) != 0;
            }
        // Of the 1024 pixels more than 500 must belong to the icon, or an empty icon on an empty
        // window would pass the loop.
        EXPECT_GT(drawn, 500);
        // Only the icon: no control is drawn on the iconic window.
        EXPECT_EQ(shot.pixel(1, 1) & 0xFFFFFF, background & 0xFFFFFF);

        SendMessage(router, WM_SYSCOMMAND, SC_RESTORE, 0);
        EXPECT_FALSE(IsIconic(router));
        // The controls left out of the iconic window have to come back with the restore.
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(router, IDC_CONNECT)));
    });
}

}  // namespace

namespace {

// DialogBoxParam needs a dialog procedure; this one answers FALSE, which leaves a message to the
// default handling.
INT_PTR CALLBACK NoProcedure(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}

TEST_F(RouterWindowTest, MissingTemplateIsReportedNotSilent)
{
    // No template has the number 999. The -1 stands for a window that could not be made, unlike
    // the 0 or IDCANCEL that a window can end with.
    EXPECT_EQ(DialogBoxParam(GetModuleHandle(nullptr), MAKEINTRESOURCE(999), nullptr, &NoProcedure, 0), -1);
    // The notice has been shown and answered by the time the call returns, so it can be read at
    // once, without RunRouter.
    ASSERT_EQ(notices.Seen().size(), 1u);
    EXPECT_EQ(notices.Seen()[0].text, "The window 999 could not be opened: its template is missing or damaged.");
}

}  // namespace
