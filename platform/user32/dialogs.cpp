// Modal dialogs built from templates: the dialog manager's part of user32.
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include "device_change.h"
#include "drop_down.h"
#include "resources.h"
#include "window_layer.h"

namespace user32 {

namespace {

// Rounds to the nearest whole number, halves away from zero: 7 * 6 / 4 is 10.5 and gives (42 + 2)
// / 4 = 11, and -7 gives -11. The product is 64 bits wide so that it cannot overflow. The
// denominator must be positive; the callers pass 4 or 8.
int MulDiv(int value, int numerator, int denominator)
{
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>((product >= 0 ? product + half : product - half) / denominator);
}

// The dialog font: the faces that templates name are Windows faces, so the
// desktop's own sans-serif face stands in, at the template's point size.
QFont DialogFont(const DialogTemplate& dialog)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    // A template without a point size leaves the desktop's own size in force.
    if (dialog.pointSize > 0) font.setPointSize(dialog.pointSize);
    return font;
}

// Dialog base units as Windows derives them from the dialog font: the
// average width of the 52 letters, rounded, and the character height.
QSize BaseUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Dividing by 26, adding 1 and halving rounds the division by 52. An advance of 390 gives 15,
    // then 16 / 2 = 8, where the exact average is 7.5.
    return {(width / 26 + 1) / 2, metrics.height()};
}

// A horizontal unit is a quarter of the base width, a vertical one an eighth of the base height.
// The RECT's right and bottom hold width and height here, not edges. With a base of 7 by 16, {10,
// 8, 50, 14} becomes x 18, y 16, width 88, height 28.
QRect ToPixels(const RECT& units, QSize base)
{
    return {MulDiv(units.left, base.width(), 4), MulDiv(units.top, base.height(), 8),
            MulDiv(units.right, base.width(), 4), MulDiv(units.bottom, base.height(), 8)};
}

// A static's text without its mnemonic marks ("&&" stands for one "&").
QString WithoutPrefixes(const QString& text)
{
    QString plain;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skips the mark and keeps what follows, so "&File" becomes "File" and "A && B" becomes "A
        // & B". A lone '&' at the very end stays.
        if (text[i] == u'&' && i + 1 < text.size()) ++i;
        plain += text[i];
    }
    return plain;
}

// Finds the first letter marked by a single '&', in upper case to compare with Qt's key codes.
// "R&&D &Open" gives 'O', because the doubled mark is stepped over as a pair. Without a mnemonic
// the result is a null QChar.
QChar Mnemonic(const QString& text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&') continue;
        if (text[i + 1] != u'&') return text[i + 1].toUpper();
        ++i;
    }
    return {};
}

// The class must be tested too, because style bits mean different things by class: 1 is
// BS_DEFPUSHBUTTON on a button but SS_CENTER on a static.
bool IsPushButton(const Window& control)
{
    const DWORD type = control.style & BS_TYPEMASK;
    return control.className == "Button" && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON);
}

// Where several controls share an id, the first in template order wins.
Window* Control(const Window& dialog, int id)
{
    for (HWND child : dialog.children)
        if (Window* control = Find(child); control && control->id == id) return control;
    return nullptr;
}

// Falls back to IDOK, so Enter sends that command even in a dialog without a default button.
int DefaultId(const Window& dialog)
{
    for (HWND child : dialog.children)
        if (Window* control = Find(child); control && (control->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON &&
                                            control->className == "Button")
            return control->id;
    return IDOK;
}

// A button pressed from the keyboard: its command, as a click sends it.
void Press(Window& dialog, int id)
{
    Window* control = Control(dialog, id);
    // A disabled button swallows the key. When no control has the id the command still goes out
    // with a null handle, so Escape can cancel a dialog that has no Cancel button.
    if (control && !control->widget->isEnabled()) return;
    DispatchToDialog(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(control ? control->handle : nullptr));
}

// The top-level widget of a dialog, which turns Qt's events into window messages for the dialog
// procedure. Handlers find their Window record through the widget on each call instead of keeping
// a pointer, because the record can be unregistered before the widget is deleted.
class DialogWidget : public QWidget {
public:
    explicit DialogWidget(Qt::WindowFlags flags) : QWidget(nullptr, flags) {}

    // Keys go to the dialog manager before the control that has the focus.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // CreateDialog installs this filter on each control. Accepting a ShortcutOverride makes Qt
        // deliver the key as an ordinary key press, which then comes through here again and is
        // acted on.
        if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)
            if (DialogKey(static_cast<QKeyEvent*>(event))) return event->accept(), true;
        return QWidget::eventFilter(watched, event);
    }

protected:
    bool event(QEvent* event) override
    {
        // Covers the keys the filter does not see, those sent to the dialog itself when no control
        // has the focus.
        if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)
            if (DialogKey(static_cast<QKeyEvent*>(event))) return event->accept(), true;
        return QWidget::event(event);
    }

    void closeEvent(QCloseEvent* event) override
    {
        // The Close box and the window manager's close ask the dialog, which may refuse.
        event->ignore();
        // A dialog is disabled while a modal dialog it owns is running, and must not be closed
        // then.
        if (Window* dialog = FindByWidget(this); dialog && isEnabled())
            DispatchToDialog(*dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    }

    void paintEvent(QPaintEvent*) override
    {
        Window* dialog = FindByWidget(this);
        if (!dialog) return;
        QPainter painter(this);
        const HWND handle = dialog->handle;
        // Lends the painter to the record for the length of WM_PAINT, which is what lets DrawIcon
        // and WM_ICONERASEBKGND draw.
        dialog->painter = &painter;
        DispatchToDialog(*dialog, WM_PAINT, 0, 0);
        // The painter lives on this stack frame, so the pointer must be cleared. The record is
        // looked up again because the procedure may have removed it.
        if (Window* still = Find(handle)) still->painter = nullptr;
    }

    // Visibility on restore follows the style the control was created with, so a control the
    // template hides is not brought up by minimizing and restoring.
    void changeEvent(QEvent* event) override
    {
        // An iconic window shows only what its WM_PAINT draws, no controls.
        if (event->type() == QEvent::WindowStateChange)
            if (Window* dialog = FindByWidget(this))
                for (HWND child : dialog->children)
                    if (Window* control = Find(child); control && (control->style & WS_VISIBLE))
                        control->widget->setVisible(!isMinimized());
        QWidget::changeEvent(event);
    }

    void contextMenuEvent(QContextMenuEvent* event) override
    {
        if (Window* dialog = FindByWidget(this); dialog && (dialog->style & WS_SYSMENU))
            PopUpSystemMenu(*dialog, event->globalPos());
    }

private:
    // Handles a key that belongs to the dialog manager; a ShortcutOverride is
    // only claimed, so that Qt's own shortcuts leave the key to us.
    bool DialogKey(QKeyEvent* key)
    {
        Window* dialog = FindByWidget(this);
        if (!dialog || !isEnabled()) return false;
        const bool act = key->type() == QEvent::KeyPress;
        // The keypad's Enter carries KeypadModifier; dropping it makes that key count as plain
        // Enter.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const HWND handle = dialog->handle;

        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
            if (act) {
                // A focused push button takes the default for itself, as on Windows.
                Window* focused = FindByWidget(QApplication::focusWidget());
                // The focus may lie in another window of the program, whose button must not lend
                // its id to this dialog.
                const bool button = focused && focused->parent == handle && IsPushButton(*focused);
                Press(*dialog, button ? focused->id : DefaultId(*dialog));
            }
            return true;
        }
        if (key->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
            if (act) Press(*dialog, IDCANCEL);
            return true;
        }
        if (key->key() == Qt::Key_F1 && modifiers == Qt::NoModifier) {
            if (act) {
                Window* focused = FindByWidget(QApplication::focusWidget());
                // Names the focused control, or the dialog with id 0 when nothing has the focus.
                // The structure lives on the stack, so a handler must not keep its address.
                HELPINFO info{sizeof(HELPINFO), HELPINFO_WINDOW, focused ? focused->id : 0,
                              focused ? focused->handle : handle, 0, {}};
                DispatchToDialog(*dialog, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
            }
            return true;
        }
        // The keys below need Alt and nothing else; with Ctrl or Shift held as well they are left
        // to Qt.
        if (modifiers != Qt::AltModifier) return false;
        if (key->key() == Qt::Key_F4) {
            if (act) DispatchToDialog(*dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
            return true;
        }
        if (key->key() == Qt::Key_Space) {
            // The space in lParam tells that Alt+Space opened the menu, as on Windows. If the
            // procedure leaves the message alone, DefaultProcessing pops up the system menu.
            if (act) DispatchToDialog(*dialog, WM_SYSCOMMAND, SC_KEYMENU, ' ');
            return true;
        }
        return Mnemonic(*dialog, key->key(), act);
    }

    // Alt+letter: a button with that mnemonic is pressed; a text label with it
    // hands the focus to the next control that takes it.
    bool Mnemonic(Window& dialog, int key, bool act)
    {
        // For these keys Qt's code equals the upper-case character, so Alt+s arrives as 'S' and
        // compares directly with the upper-case mnemonic.
        if (!((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))) return false;
        const QChar wanted(key);
        for (std::size_t i = 0; i < dialog.children.size(); ++i) {
            Window* control = Find(dialog.children[i]);
            // Disabled controls do not answer, and in a static with SS_NOPREFIX an '&' is plain
            // text.
            if (!control || !control->widget->isEnabled() || (control->style & SS_NOPREFIX && control->className == "Static"))
                continue;
            const QString text = control->widget->property("user32.text").toString();
            if (user32::Mnemonic(text) != wanted) continue;
            if (!act) return true;
            if (IsPushButton(*control)) {
                Press(dialog, control->id);
            } else {
                // Template order decides: the search starts after the label and takes the first
                // control that Tab can reach.
                for (std::size_t j = i + 1; j < dialog.children.size(); ++j)
                    if (Window* next = Find(dialog.children[j]); next && next->widget->focusPolicy() & Qt::TabFocus) {
                        next->widget->setFocus(Qt::ShortcutFocusReason);
                        break;
                    }
            }
            return true;
        }
        return false;
    }
};

// A control tells its dialog what happened to it with a WM_COMMAND.
void Notify(HWND dialogHandle, int id, WORD code, QWidget* control)
{
    // Both ends are looked up at the moment of the signal. The connections hold the dialog's
    // handle rather than a reference, so a late signal after the dialog is unregistered finds
    // nothing and is dropped.
    if (Window* dialog = Find(dialogHandle))
        if (Window* self = FindByWidget(control))
            DispatchToDialog(*dialog, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(self->handle));
}

// Builds the Qt widget for one template item and wires its signals to WM_COMMAND. The parent
// widget owns the result; registration, placing and focus are left to CreateDialog and
// PlaceControl.
QWidget* CreateControl(const DialogItem& item, Window& dialog, QWidget* parent)
{
    const HWND dialogHandle = dialog.handle;
    const int id = item.id;
    const QString text = QString::fromStdString(item.text);
    QWidget* widget = nullptr;
    if (item.className == "Button") {
        auto* button = new QPushButton(text, parent);
        button->setDefault((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
        // Enter belongs to DialogKey, so Qt's own handing of the default to whichever button has
        // the focus is turned off.
        button->setAutoDefault(false);
        QObject::connect(button, &QPushButton::clicked, button,
                         [dialogHandle, id, button] { Notify(dialogHandle, id, BN_CLICKED, button); });
        widget = button;
    } else if (item.className == "Static") {
        auto* label = new QLabel(parent);
        if ((item.style & SS_TYPEMASK) == SS_ICON) {
            // A textOrdinal of 0 or more is the icon's resource number; otherwise the item's text
            // is its name.
            const HICON icon = LoadIconA(GetModuleHandleA(nullptr), item.textOrdinal >= 0
                                                                        ? MAKEINTRESOURCE(item.textOrdinal)
                                                                        : item.text.c_str());
            const int size = GetSystemMetrics(SM_CXICON);
            label->setPixmap(FindIcon(icon).pixmap(size, size));
        } else {
            // Left to itself, QLabel would read a text that looks like HTML as markup.
            label->setTextFormat(Qt::PlainText);
            label->setText(item.style & SS_NOPREFIX ? text : WithoutPrefixes(text));
            label->setWordWrap(true);
            const DWORD type = item.style & SS_TYPEMASK;
            label->setAlignment(Qt::AlignTop | (type == SS_CENTER  ? Qt::AlignHCenter
                                                : type == SS_RIGHT ? Qt::AlignRight
                                                                   : Qt::AlignLeft));
        }
        widget = label;
    } else if (item.className == "ComboBox") {
        auto* combo = new QComboBox(parent);
        // Only a choice of the user's is a change; setting the selection sends nothing.
        QObject::connect(combo, &QComboBox::activated, combo,
                         [dialogHandle, id, combo] { Notify(dialogHandle, id, CBN_SELCHANGE, combo); });
        WatchDropDown(*combo, [dialogHandle, id, combo](WORD code) { Notify(dialogHandle, id, code, combo); });
        widget = combo;
    } else {
        // The plain widget still gets an id, a place and a tab position, so GetDlgItem and the tab
        // order work as the template lays down.
        widget = new QWidget(parent);  // a class this layer does not draw
    }
    // The raw text is stored with its '&' marks, because a label shows them stripped and the
    // Alt+letter search needs them.
    widget->setProperty("user32.text", text);
    return widget;
}

void PlaceControl(Window& control, const DialogItem& item, QSize base)
{
    QWidget* widget = control.widget;
    QRect rect = ToPixels(item.units, base);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // The template's height is the dropped-down list's; the box itself is one line high.
        const int line = combo->sizeHint().height();
        // With a template height of 120, a box 24 high and a font 16 high, a row takes 18 and (120
        // - 24) / 18 shows 5 entries. A template too low for that still shows one.
        const int rowHeight = std::max(1, combo->fontMetrics().height() + 2);
        combo->setMaxVisibleItems(std::max(1, (rect.height() - line) / rowHeight));
        rect.setHeight(line);
    } else if (control.className == "Static" && (item.style & SS_TYPEMASK) == SS_ICON) {
        const int size = GetSystemMetrics(SM_CXICON);
        rect.setSize({size, size});  // an icon static takes the icon's size
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        // The desktop face runs wider than the one the template was laid out
        // for: a one-line text that no longer fits grows to the right rather
        // than wrapping out of sight.
        const QFontMetrics metrics(label->font());
        const int needed = metrics.horizontalAdvance(label->text()) + 2;
        // Lower than two text lines means a one-line label. Growth stops at the dialog's right
        // edge: at x 20 in a dialog 200 wide, a text needing 190 gets 180. The dialog must
        // therefore have its size before controls are placed.
        if (rect.height() < 2 * metrics.height() && needed > rect.width()) {
            label->setWordWrap(false);
            rect.setWidth(std::min(needed, label->parentWidget()->width() - rect.left()));
        }
    }
    widget->setGeometry(rect);
    // The policy set here is also what CreateDialog's tab chain and the Alt+letter search go by. A
    // control without WS_TABSTOP can still be focused by a click.
    const bool tabStop = item.style & WS_TABSTOP;
    if (qobject_cast<QLabel*>(widget))
        widget->setFocusPolicy(Qt::NoFocus);
    else
        widget->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
    widget->setEnabled(!(item.style & WS_DISABLED));
    widget->setVisible(item.style & WS_VISIBLE);
}

Window& CreateDialog(const DialogTemplate& dialogTemplate, HWND owner, DLGPROC proc)
{
    // CustomizeWindowHint turns off Qt's default title bar and buttons, leaving those the
    // template's style asks for.
    Qt::WindowFlags flags = (owner ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint;
    // WS_CAPTION consists of two bits, one of which a merely bordered window has too, so the whole
    // mask is compared.
    if ((dialogTemplate.style & WS_CAPTION) == WS_CAPTION) flags |= Qt::WindowTitleHint;
    if (dialogTemplate.style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (dialogTemplate.style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
    if (dialogTemplate.style & WS_MAXIMIZEBOX) flags |= Qt::WindowMaximizeButtonHint;
    auto* widget = new DialogWidget(flags);
    widget->setAttribute(Qt::WA_DeleteOnClose, false);
    widget->setWindowTitle(QString::fromStdString(dialogTemplate.title));
    widget->setAutoFillBackground(true);

    auto created = std::make_unique<Window>();
    created->widget = widget;
    created->owner = owner;
    created->className = "#32770";
    created->style = dialogTemplate.style;
    created->exStyle = dialogTemplate.exStyle;
    created->proc = proc;
    // Registered before any control is made, because controls take the dialog's handle as their
    // parent and for their notifications.
    Window& dialog = Register(std::move(created));

    const QFont font = DialogFont(dialogTemplate);
    widget->setFont(font);
    // The base units come from the font and every size below from them, so the font has to be
    // settled first.
    dialog.baseUnits = BaseUnits(font);
    const QRect client = ToPixels(dialogTemplate.units, dialog.baseUnits);
    widget->setFixedSize(client.size());

    // Positions are relative to the owner's client area, or to the screen.
    QPoint origin = client.topLeft();
    if (Window* ownerWindow = Find(owner)) origin = ownerWindow->widget->mapToGlobal(origin);
    widget->move(origin);
    if (Window* ownerWindow = Find(owner)) {
        // winId() forces the native window into being; without it windowHandle() would be null.
        // The transient link tells the window manager to keep the dialog with its owner.
        widget->winId();
        if (QWindow* ownerNative = ownerWindow->widget->window()->windowHandle())
            widget->windowHandle()->setTransientParent(ownerNative);
    }

    QWidget* previous = nullptr;
    for (const DialogItem& item : dialogTemplate.items) {
        auto control = std::make_unique<Window>();
        control->widget = CreateControl(item, dialog, widget);
        control->parent = dialog.handle;
        control->className = item.className;
        control->style = item.style;
        control->exStyle = item.exStyle;
        control->id = item.id;
        Window& registered = Register(std::move(control));
        // Children stay in template order, on which the default button, Tab, mnemonics and labels
        // all depend.
        dialog.children.push_back(registered.handle);
        PlaceControl(registered, item, dialog.baseUnits);
        registered.widget->installEventFilter(widget);
        // Tab follows the template's order.
        if (registered.widget->focusPolicy() & Qt::TabFocus) {
            if (previous) QWidget::setTabOrder(previous, registered.widget);
            previous = registered.widget;
        }
    }
    // Comes last, because labels are matched to controls by their final positions and by their
    // order among the children.
    LabelForScreenReaders(dialog);
    return dialog;
}

HWND FirstTabStop(const Window& dialog)
{
    for (HWND child : dialog.children)
        if (Window* control = Find(child); control && (control->style & WS_TABSTOP) && control->widget->isEnabled())
            return child;
    return nullptr;
}

void SetOwnerEnabled(HWND owner, bool enabled)
{
    if (Window* window = Find(owner)) window->widget->setEnabled(enabled);
}

// Runs one modal dialog from creation to destruction and returns the value given to EndDialog.
// Program code runs inside it, so after such calls the dialog is found again by handle rather than
// through the old reference.
INT_PTR RunDialog(const DialogTemplate& dialogTemplate, HWND owner, DLGPROC proc, LPARAM param)
{
    // Before the first lists are filled, so that no change after them is missed.
    WatchDeviceChanges();
    Window& created = CreateDialog(dialogTemplate, owner, proc);
    const HWND handle = created.handle;
    // The owner takes no input while its modal dialog runs.
    SetOwnerEnabled(owner, false);

    const HWND first = FirstTabStop(created);
    // TRUE leaves the focus to the first tab stop; FALSE means that the procedure has set it
    // itself. It may also end the dialog here, in which case the window is never shown and the
    // loop never entered.
    const INT_PTR focusFirst = proc(handle, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
    if (Window* dialog = Find(handle)) {
        if (focusFirst && first) Find(first)->widget->setFocus(Qt::OtherFocusReason);
        // A modal dialog is shown whether or not its template says WS_VISIBLE.
        if (!dialog->ended) {
            dialog->widget->show();
            dialog->widget->raise();
            dialog->widget->activateWindow();
        }
        // EndDialog reaches this loop through the record. The flag, not the loop's return, decides
        // when the dialog is over, so a quit for another reason starts the loop again. The pointer
        // is cleared before the loop leaves the stack.
        QEventLoop loop;
        dialog->loop = &loop;
        while (!dialog->ended) loop.exec();
        dialog->loop = nullptr;
    }

    Window* dialog = Find(handle);
    const INT_PTR result = dialog ? dialog->result : -1;
    // The owner must take input again before the dialog disappears, so that it can become the
    // active window. EndDialog normally did this already; the repeat covers a record that vanished
    // without it.
    SetOwnerEnabled(owner, true);
    if (dialog) {
        // Sent while the handle and controls still exist, so the procedure can read them one last
        // time.
        proc(handle, WM_DESTROY, 0, 0);
        QPointer<QWidget> widget = Find(handle) ? Find(handle)->widget : nullptr;
        // Unregistered first, so that events raised while the widget is being deleted find no
        // record and reach no procedure.
        Unregister(handle);
        delete widget.data();
    }
    if (Window* ownerWindow = Find(owner)) ownerWindow->widget->activateWindow();
    return result;
}

// What happens to a message the procedure did not handle. Closing runs in stages, SC_CLOSE to
// WM_CLOSE to an IDCANCEL command, each sent through the procedure, so a dialog can step in at any
// of them.
LRESULT DefaultProcessing(Window& dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    QWidget* widget = dialog.widget;
    switch (message) {
    case WM_SYSCOMMAND:
        // The system uses the low four bits of the command itself, so 0xF063 still counts as
        // SC_CLOSE, 0xF060.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE: return DispatchToDialog(dialog, WM_CLOSE, 0, 0);
        case SC_MINIMIZE: widget->showMinimized(); return 0;
        case SC_RESTORE: widget->showNormal(); return 0;
        case SC_MOVE:
            if (QWindow* native = widget->windowHandle()) native->startSystemMove();
            return 0;
        case SC_KEYMENU: PopUpSystemMenu(dialog, widget->mapToGlobal(QPoint(0, 0))); return 0;
        default: return 0;
        }
    case WM_CLOSE: {
        // Closing a dialog is its Cancel command.
        Window* cancel = Control(dialog, IDCANCEL);
        return DispatchToDialog(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                reinterpret_cast<LPARAM>(cancel ? cancel->handle : nullptr));
    }
    case WM_SETICON: {
        HICON& slot = wParam == ICON_BIG ? dialog.bigIcon : dialog.smallIcon;
        const HICON previous = slot;
        slot = reinterpret_cast<HICON>(lParam);
        // The window shows the big icon if there is one, whichever of the two was just set.
        widget->setWindowIcon(FindIcon(dialog.bigIcon ? dialog.bigIcon : dialog.smallIcon));
        return reinterpret_cast<LRESULT>(previous);
    }
    case WM_GETICON: return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? dialog.bigIcon : dialog.smallIcon);
    case WM_ICONERASEBKGND:
        if (dialog.painter) dialog.painter->fillRect(widget->rect(), widget->palette().window());
        return 1;
    // The high word says that the low word holds an id, which is also so for the IDOK fallback.
    case DM_GETDEFID: return MAKELONG(DefaultId(dialog), DC_HASDEFID);
    default: return 0;
    }
}

}  // namespace

LRESULT DispatchToDialog(Window& dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    const HWND handle = dialog.handle;
    // A procedure may send its own dialog another message before it returns. Saving the outer
    // answer and putting it back keeps the inner message from overwriting it.
    const LONG_PTR outerResult = dialog.msgResult;
    dialog.msgResult = 0;
    const INT_PTR handled = dialog.proc ? dialog.proc(handle, message, wParam, lParam) : FALSE;
    Window* still = Find(handle);  // the procedure may have ended the dialog
    if (!still) return handled;
    const LONG_PTR result = still->msgResult;
    still->msgResult = outerResult;
    // The return value itself is the answer to these messages, not DWLP_MSGRESULT, and they get no
    // default processing.
    if (message == WM_QUERYDRAGICON || message == WM_INITDIALOG || message == WM_HELP) return handled;
    // A procedure that returns TRUE without setting DWLP_MSGRESULT answers 0.
    if (handled) return result;
    return DefaultProcessing(*still, message, wParam, lParam);
}

void PopUpSystemMenu(Window& dialog, QPoint at)
{
    // Creates the menu if the program never asked for it. A dialog without WS_SYSMENU has none,
    // and nothing pops up.
    std::vector<MenuItem>* items = FindMenu(GetSystemMenu(dialog.handle, FALSE));
    if (!items) return;
    const bool iconic = dialog.widget->isMinimized();
    const HWND handle = dialog.handle;
    UINT_PTR command = 0;
    {
        // Gone before its command runs, which may open windows of its own.
        QMenu menu(dialog.widget);
        for (const MenuItem& item : *items) {
            if (item.flags & MF_SEPARATOR) {
                menu.addSeparator();
                continue;
            }
            QAction* action = menu.addAction(QString::fromStdString(item.text));
            action->setData(QVariant::fromValue(static_cast<qulonglong>(item.id)));
            bool enabled = !(item.flags & (MF_GRAYED | MF_DISABLED));
            // Restore makes sense just for a minimized window, Move and Minimize for one that is
            // not. An item the program has grayed stays disabled in either state.
            if (item.id == SC_RESTORE) enabled = enabled && iconic;
            if (item.id == SC_MOVE || item.id == SC_MINIMIZE) enabled = enabled && !iconic;
            action->setEnabled(enabled);
        }
        QAction* chosen = menu.exec(at);
        // Dismissing the menu sends no command.
        if (!chosen) return;
        command = static_cast<UINT_PTR>(chosen->data().toULongLong());
    }
    // The menu ran its own event loop, during which the dialog may have gone, hence the new
    // lookup.
    if (Window* still = Find(handle))
        DispatchToDialog(*still, WM_SYSCOMMAND, command, MAKELPARAM(at.x(), at.y()));
}

}  // namespace user32

using namespace user32;

extern "C" {

INT_PTR WINAPI DialogBoxParamA(HINSTANCE, LPCSTR templateName, HWND owner, DLGPROC dialogProc, LPARAM initParam)
{
    // Comes back after the dialog has ended. A result of -1 reports failure, so a program should
    // not pass -1 to EndDialog as an answer of its own.
    return OnWindowThread([&]() -> INT_PTR {
        const std::optional<Bytes> data = FindResource(kTypeDialog, templateName);
        const std::optional<DialogTemplate> dialogTemplate = data ? ParseDialogTemplate(*data) : std::nullopt;
        if (!HaveApplication() || !dialogProc || !dialogTemplate) {
            // Callers often ignore the result; the user still learns why no window opened.
            const std::string name = IS_INTRESOURCE(templateName)
                                         ? std::to_string(reinterpret_cast<ULONG_PTR>(templateName))
                                         : std::string(templateName);
            const std::string text = "The window " + name + " could not be opened: " +
                                     (dialogTemplate ? "there is no window system." : "its template is missing or damaged.");
            MessageBoxA(owner, text.c_str(), nullptr, MB_ICONERROR | MB_OK);
            return -1;
        }
        return RunDialog(*dialogTemplate, owner, dialogProc, initParam);
    });
}

BOOL WINAPI EndDialog(HWND dialog, INT_PTR result)
{
    return OnWindowThread([&]() -> BOOL {
        Window* window = Find(dialog);
        // A procedure marks a dialog; controls have none and are refused.
        if (!window || !window->proc) return FALSE;
        window->ended = true;
        window->result = result;
        // The dialog goes away at once; it is destroyed when its run returns.
        SetOwnerEnabled(window->owner, true);
        window->widget->hide();
        // There is no loop yet when the dialog ends itself during WM_INITDIALOG; the flag alone
        // then stops RunDialog from showing it.
        if (window->loop) window->loop->quit();
        return TRUE;
    });
}

HWND WINAPI GetDlgItem(HWND dialog, int id)
{
    return OnWindowThread([&]() -> HWND {
        Window* window = Find(dialog);
        Window* control = window ? Control(*window, id) : nullptr;
        return control ? control->handle : nullptr;
    });
}

int WINAPI GetDlgCtrlID(HWND control)
{
    return OnWindowThread([&] {
        Window* window = Find(control);
        return window ? window->id : 0;
    });
}

BOOL WINAPI MapDialogRect(HWND dialog, LPRECT rect)
{
    return OnWindowThread([&]() -> BOOL {
        Window* window = Find(dialog);
        // A control's handle stands for the dialog it belongs to.
        if (window && window->parent) window = Find(window->parent);
        if (!window || !rect) return FALSE;
        // Converts all four values in place. With a base of 8 by 16 each is doubled: {4, 8, 54,
        // 22} becomes {8, 16, 108, 44}.
        const QSize base = window->baseUnits;
        *rect = {MulDiv(rect->left, base.width(), 4), MulDiv(rect->top, base.height(), 8),
                 MulDiv(rect->right, base.width(), 4), MulDiv(rect->bottom, base.height(), 8)};
        return TRUE;
    });
}

}  // extern "C"
