// Message boxes and the help viewer.
#include <QAbstractButton>
#include <QFileInfo>
#include <QMessageBox>
#include <QWindow>

#include <cstdio>

#include "window_layer.h"

namespace user32 {

namespace {

QMessageBox::Icon IconOf(UINT type)
{
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONASTERISK: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

struct Choice {
    QMessageBox::StandardButton button;
    int id;
};

std::vector<Choice> ChoicesOf(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
        return {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL: return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO: return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL: return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default: return {{QMessageBox::Ok, IDOK}};
    }
}

// On the window thread: the box is shown and a local event loop runs until
// it is answered, so the caller waits while every window stays live. Only
// an owner is disabled meanwhile; with no owner every window stays usable.
int ShowBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    QMessageBox box(IconOf(type), caption ? FromAnsi(caption) : QStringLiteral("Error"), FromAnsi(text));
    const std::vector<Choice> choices = ChoicesOf(type);
    for (const Choice& choice : choices) box.addButton(choice.button);
    box.setWindowModality(Qt::NonModal);
    box.setTextFormat(Qt::PlainText);

    Window* ownerWindow = Find(owner);
    if (ownerWindow) {
        box.winId();
        if (QWindow* ownerNative = ownerWindow->widget->window()->windowHandle())
            box.windowHandle()->setTransientParent(ownerNative);
    }
    const bool ownerWasEnabled = ownerWindow && ownerWindow->widget->isEnabled();
    if (ownerWasEnabled) ownerWindow->widget->setEnabled(false);

    QEventLoop loop;
    QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    box.show();
    box.raise();
    box.activateWindow();
    loop.exec();

    if (Window* still = Find(owner); still && ownerWasEnabled) still->widget->setEnabled(true);
    const QMessageBox::StandardButton pressed = box.standardButton(box.clickedButton());
    for (const Choice& choice : choices)
        if (choice.button == pressed) return choice.id;
    // Closed without a button: the cancelling answer, or the only one.
    return choices.size() > 1 ? choices.back().id : choices.front().id;
}

}  // namespace

}  // namespace user32

using namespace user32;

extern "C" {

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    if (!HaveApplication()) {
        // No window system to show it on: the notice goes to the terminal.
        std::fprintf(stderr, "%s: %s\n", caption ? caption : "Error", text ? text : "");
        return IDOK;
    }
    return OnWindowThread([&] { return ShowBox(owner, text, caption, type); });
}

BOOL WINAPI WinHelpA(HWND window, LPCSTR helpFile, UINT command, ULONG_PTR)
{
    if (command == HELP_QUIT) return TRUE;
    const QString path = FromAnsi(helpFile);
    // There is no viewer for Windows help files here; the user is told why nothing opens.
    const std::string notice =
        QFileInfo::exists(path)
            ? "The help file " + path.toStdString() + " is a Windows help file, which cannot be shown on this system."
            : "The help file " + path.toStdString() + " was not found.";
    MessageBoxA(window, notice.c_str(), "Help", MB_ICONWARNING | MB_OK);
    return FALSE;
}

}  // extern "C"
