// The router window's keyboard and its About box.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "resource.h"
#include "ui_harness.h"

namespace {

using RouterKeyboardTest = RouterTest;

// With start position 0, rfind can match only at the beginning, so this tests for a prefix. The
// table can then name a call without its arguments.
bool Called(const std::string& prefix)
{
    for (const std::string& call : fake::Platform::Get().Calls())
        if (call.rfind(prefix, 0) == 0) return true;
    return false;
}

struct KeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* expectedCall;  // a call the key must lead to, or nullptr
    // 0 can mean "still open" because IDCANCEL, the one result expected here, is not 0.
    INT_PTR expectedResult;    // how the window ends, or 0 when the test ends it
    // With nullptr the test neither waits for a notice nor checks for one.
    const char* expectedNotice;
};

// No row connects first, so Alt+D must lead to midiOutClose even in a window that has no link
// open.
const KeyCase kKeys[] = {
    {"EnterConnects", Qt::Key_Return, Qt::NoModifier, "midiOutOpen(", 0, nullptr},
    {"AltCConnects", Qt::Key_C, Qt::AltModifier, "midiOutOpen(", 0, nullptr},
    {"AltDDisconnects", Qt::Key_D, Qt::AltModifier, "midiOutClose(", 0, nullptr},
    {"EscCancels", Qt::Key_Escape, Qt::NoModifier, nullptr, IDCANCEL, nullptr},
    {"AltF4Cancels", Qt::Key_F4, Qt::AltModifier, nullptr, IDCANCEL, nullptr},
    {"F1AsksForHelp", Qt::Key_F1, Qt::NoModifier, nullptr, 0, "Help"},
};

// GoogleTest finds this by the argument's type, so it must stay in the namespace of KeyCase.
// Failures then show the case's name instead of its raw bytes.
void PrintTo(const KeyCase& c, std::ostream* out)
{
    *out << c.name;
}

class KeyTest : public RouterKeyboardTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTest, KeyDoesWhatTheWindowPromises)
{
    const KeyCase& c = GetParam();
    bool stillOpen = false;
    const INT_PTR result = RunRouter(notices, [&](HWND router) {
        // Forgets the calls made while the window was set up, so that whatever Called finds later
        // comes from the key.
        fake::Platform::Get().ClearCalls();
        // Focus arrives some time after the window is shown. Without this wait there might be no
        // widget to send the key to.
        ASSERT_TRUE(WaitUntil([] { return QApplication::focusWidget() != nullptr; }));
        QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
        // The key can return before the notice has been seen, so the test gives it time before the
        // window is ended.
        if (c.expectedNotice) WaitUntil([&] { return !notices.Seen().empty(); });
        // Has to be read here: once RunRouter returns, the window is gone whichever key was
        // pressed.
        stillOpen = IsWindowVisible(router) != FALSE;
    });
    if (c.expectedCall) {
        EXPECT_TRUE(Called(c.expectedCall)) << c.expectedCall;
    }
    if (c.expectedResult) {
        EXPECT_EQ(result, c.expectedResult);
        EXPECT_FALSE(stillOpen);
    } else {
        EXPECT_TRUE(stillOpen);
    }
    if (c.expectedNotice) {
        // Stops the test before it reads an entry that does not exist.
        ASSERT_EQ(notices.Seen().size(), 1u);
        EXPECT_EQ(notices.Seen()[0].title, c.expectedNotice);
    }
}

// The names become part of the test names, so each must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Keys, KeyTest, ::testing::ValuesIn(kKeys),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RouterKeyboardTest, HelpNoticeNamesTheMissingHelpFile)
{
    RunRouter(notices, [&](HWND router) {
        ASSERT_TRUE(WaitUntil([] { return QApplication::focusWidget() != nullptr; }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
        ASSERT_TRUE(WaitUntil([&] { return !notices.Seen().empty(); }));
        // By now the notice has been answered and the window must accept input again. The value
        // kept in the notice, checked below, tells how it was while the notice was open.
        EXPECT_TRUE(IsWindowEnabled(router));
    });
    ASSERT_EQ(notices.Seen().size(), 1u);
    const SeenNotice& notice = notices.Seen()[0];
    // The path is taken from the application object, so the test holds wherever the program is
    // installed.
    EXPECT_EQ(notice.text, "The help file " + std::string(AfxGetApp()->m_pszHelpFilePath) + " was not found.");
    EXPECT_NE(notice.text.find(".HLP"), std::string::npos);
    EXPECT_FALSE(notice.routerEnabled) << "the help notice is owned by the router window";
}

TEST_F(RouterKeyboardTest, AboutBoxIsModalAndLeavesTheWindowUnchanged)
{
    RunRouter(notices, [&](HWND router) {
        QWidget* window = WidgetOf(router);
        const QRect placeBefore = window->geometry();
        const int selectionBefore = static_cast<int>(SendMessage(GetDlgItem(router, IDC_OUTPUT_LIST), CB_GETCURSEL, 0, 0));

        bool sawAbout = false;
        // Queued before the box is opened, because the SendMessage below does not return until the
        // box closes. The timer fires inside the box's own loop, and the locals it refers to are
        // still alive then.
        QTimer::singleShot(0, [&] {
            QWidget* about = QApplication::activeWindow();
            // At first the active window may be none or still the router, so the wait goes on
            // until it is another one.
            ASSERT_TRUE(WaitUntil([&] {
                about = QApplication::activeWindow();
                return about && about != window;
            }));
            // Recorded so that the test fails if the timer never got this far, instead of passing
            // with its checks skipped.
            sawAbout = true;
            EXPECT_EQ(about->windowTitle(), "About Tovik Midi Router");
            EXPECT_FALSE(IsWindowEnabled(router));
            QStringList texts;
            // The label that holds the icon has no text and is left out, so two texts are expected
            // although there are more labels.
            for (QLabel* label : about->findChildren<QLabel*>())
                if (!label->text().isEmpty()) texts << label->text();
            EXPECT_TRUE(texts.contains("Tovik Midi Router Version 1.0"));
            EXPECT_EQ(texts.size(), 2);
            // The icon, at its own size.
            const auto labels = about->findChildren<QLabel*>();
            EXPECT_EQ(std::count_if(labels.begin(), labels.end(), [](QLabel* l) { return !l->pixmap().isNull(); }), 1);
            // Centred over the router window.
            EXPECT_LE((about->frameGeometry().center() - window->frameGeometry().center()).manhattanLength(), 2);
            // Closing the box ends its loop and lets the SendMessage return. The key goes to the
            // box itself when nothing in it has the focus.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : about, Qt::Key_Escape);
        });
        SendMessage(router, WM_SYSCOMMAND, IDM_ABOUT, 0);

        EXPECT_TRUE(sawAbout);
        EXPECT_TRUE(IsWindowEnabled(router));
        EXPECT_TRUE(IsWindowVisible(router));
        EXPECT_EQ(window->geometry(), placeBefore);
        EXPECT_EQ(SendMessage(GetDlgItem(router, IDC_OUTPUT_LIST), CB_GETCURSEL, 0, 0), selectionBefore);
    });
    EXPECT_TRUE(notices.Seen().empty());
}

TEST_F(RouterKeyboardTest, SystemMenuOpensOnAltSpaceAndRunsAbout)
{
    RunRouter(notices, [&](HWND router) {
        // Each step waits for what the one before opened, without blocking it;
        // a step that does not take is tried again, and the test gives up
        // (closing what is open) rather than hang.
        QStringList entries;
        // Set only in the step that finds the box, so giving up after five seconds leaves it false
        // and the test fails.
        bool aboutShown = false;
        QElapsedTimer clock;
        clock.start();
        QTimer steps;
        QObject::connect(&steps, &QTimer::timeout, [&] {
            // An open popup is taken to be the system menu. While it is open each tick ends in
            // this branch, and the window check below waits.
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                // The menu can stay open over several ticks; its texts are collected on the first
                // one only, or they would be listed twice.
                if (entries.isEmpty())
                    for (QAction* action : menu->actions())
                        if (!action->isSeparator()) entries << action->text();
                if (clock.elapsed() > 5000) {
                    steps.stop();
                    menu->close();
                    return;
                }
                // About is the last entry, so a click in the middle of its rectangle chooses it.
                // If the menu is not laid out yet, the next tick tries again.
                const QRect about = menu->actionGeometry(menu->actions().last());
                if (menu->isVisible() && about.isValid()) QTest::mouseClick(menu, Qt::LeftButton, {}, about.center());
                return;
            }
            QWidget* active = QApplication::activeWindow();
            // Collected entries prove that the box was reached through the menu.
            if (!entries.isEmpty() && active && active->windowTitle() == "About Tovik Midi Router") {
                aboutShown = true;
                // Stopped before the key is sent, so that no further tick acts on a box that is
                // closing.
                steps.stop();
                QTest::keyClick(active, Qt::Key_Escape);
            } else if (clock.elapsed() > 5000) {
                steps.stop();
            }
        });
        // Started before the key is pressed, since the menu may run a loop of its own and hold up
        // the lines below.
        steps.start(5);
        ASSERT_TRUE(WaitUntil([] { return QApplication::focusWidget() != nullptr; }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space, Qt::AltModifier);
        // The timer stops itself on success and on giving up, so this wait ends either way before
        // the locals go.
        WaitUntil([&] { return !steps.isActive(); });
        ASSERT_FALSE(entries.isEmpty());
        EXPECT_EQ(entries.last(), "&About Quorle...");
        EXPECT_TRUE(entries.contains("&Move"));
        EXPECT_TRUE(aboutShown);
        EXPECT_TRUE(IsWindowEnabled(router));
    });
}

}  // namespace
