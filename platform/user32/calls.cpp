// The window, menu, resource and painting calls of user32 (and the two
// module calls of kernel32 the framework needs).
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <unistd.h>

#include <climits>

#include "drop_down.h"
#include "resources.h"
#include "window_layer.h"

namespace user32 {

namespace {

// The text lives in one of three places: the title of a top-level window, the current entry of a
// combo box, or the "user32.text" property of any other control. The property keeps the '&' marks
// that a label may not show.
std::string Text(const Window& window)
{
    if (!window.parent) return window.widget->windowTitle().toStdString();
    if (auto* combo = qobject_cast<QComboBox*>(window.widget.data())) return combo->currentText().toStdString();
    return window.widget->property("user32.text").toString().toStdString();
}

// A control's text goes into the property as well as the widget, because Text() and the dialog's
// Alt+letter search read the property and would otherwise still see the old text.
void SetText(Window& window, LPCSTR text)
{
    const QString value = FromAnsi(text);
    if (!window.parent) {
        window.widget->setWindowTitle(value);
        return;
    }
    window.widget->setProperty("user32.text", value);
    if (auto* button = qobject_cast<QPushButton*>(window.widget.data())) button->setText(value);
    if (auto* label = qobject_cast<QLabel*>(window.widget.data())) label->setText(value);
}

// Plays the list messages on the Qt box. Each case that changes entries or selection blocks the
// box's signals first, so that a change made by the program raises none. A wParam of (WPARAM)-1
// arrives as index -1.
LRESULT ComboMessage(QComboBox& combo, const Window& window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const int count = combo.count();
    const int index = static_cast<int>(wParam);
    switch (message) {
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
        const QString text = FromAnsi(reinterpret_cast<LPCSTR>(lParam));
        int at = message == CB_INSERTSTRING ? (index == -1 ? count : index) : count;
        // Adding to a sorted box finds the entry's place; inserting never sorts.
        if (message == CB_ADDSTRING && (window.style & CBS_SORT)) {
            // The scan passes every entry that is not greater, so an equal text lands after those
            // already there. Adding "beta" to "Alpha", "Gamma" passes "Alpha", stops at "Gamma"
            // and inserts at 1. It relies on the list being in order already.
            at = 0;
            while (at < count && combo.itemText(at).compare(text, Qt::CaseInsensitive) <= 0) ++at;
        }
        // A position equal to the count is valid and appends.
        if (at < 0 || at > count) return CB_ERR;
        // The same entry stays selected when its index shifts: with entry 2 selected, an insert at
        // 1 moves the selection to 3, while an insert at 3 leaves it at 2.
        const int selected = combo.currentIndex();
        const QSignalBlocker quiet(combo);
        combo.insertItem(at, text);
        // Qt selects the first entry of an empty box; Windows selects nothing.
        combo.setCurrentIndex(selected < 0 ? -1 : (selected >= at ? selected + 1 : selected));
        return at;
    }
    case CB_SETCURSEL: {
        const QSignalBlocker quiet(combo);
        // An index out of range clears the selection and returns CB_ERR. A deliberate -1 does the
        // same, so CB_ERR is no proof of failure here.
        const bool valid = index >= 0 && index < count;
        combo.setCurrentIndex(valid ? index : -1);
        return valid ? index : CB_ERR;
    }
    case CB_GETCURSEL: return combo.currentIndex() < 0 ? CB_ERR : combo.currentIndex();
    case CB_GETCOUNT: return count;
    case CB_GETLBTEXTLEN:
        // Counted in UTF-8 bytes, not characters, to match what CB_GETLBTEXT copies. That copy has
        // no size limit, so the caller's buffer must hold this length plus one byte for the
        // terminator.
        return index >= 0 && index < count ? static_cast<LRESULT>(combo.itemText(index).toUtf8().size()) : CB_ERR;
    case CB_GETLBTEXT: {
        if (index < 0 || index >= count) return CB_ERR;
        const QByteArray text = combo.itemText(index).toUtf8();
        auto* buffer = reinterpret_cast<char*>(lParam);
        if (!buffer) return CB_ERR;
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = '\0';
        return text.size();
    }
    case CB_GETDROPPEDSTATE: return DroppedDown(combo) ? TRUE : FALSE;
    case CB_RESETCONTENT: {
        const QSignalBlocker quiet(combo);
        combo.clear();
        return CB_OKAY;
    }
    default: return 0;
    }
}

// Text messages are answered here first and never reach a dialog procedure. Anything else goes to
// the procedure if the window has one, then to the combo box or button code. An unknown handle
// gives 0, which also covers a posted message whose window has gone.
LRESULT Send(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* window = Find(handle);
    if (!window) return 0;
    switch (message) {
    case WM_SETTEXT: SetText(*window, reinterpret_cast<LPCSTR>(lParam)); return TRUE;
    case WM_GETTEXT: return CopyOut(Text(*window), reinterpret_cast<LPSTR>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(Text(*window).size());
    default: break;
    }
    if (window->proc) return DispatchToDialog(*window, message, wParam, lParam);
    if (auto* combo = qobject_cast<QComboBox*>(window->widget.data()))
        return ComboMessage(*combo, *window, message, wParam, lParam);
    // click() raises the button's clicked signal, which CreateControl has tied to a BN_CLICKED
    // command, so the dialog has handled the command by the time this returns. A disabled button
    // ignores it.
    if (message == BM_CLICK)
        if (auto* button = qobject_cast<QPushButton*>(window->widget.data())) button->click();
    return 0;
}

std::vector<MenuItem> DefaultSystemMenu()
{
    return {{MF_STRING, SC_RESTORE, "&Restore"},
            {MF_STRING, SC_MOVE, "&Move"},
            {MF_STRING, SC_MINIMIZE, "Mi&nimize"},
            {MF_SEPARATOR, 0, {}},
            {MF_STRING, SC_CLOSE, "&Close\tAlt+F4"}};
}

// By position a separator counts as an item: in the default system menu 3 is the separator and 4
// is Close. By command separators are passed over, since their id 0 would match a search for 0.
// The pointer leads into the menu's vector, so use it before anything is appended.
const MenuItem* MenuEntry(HMENU menu, UINT item, UINT flags)
{
    std::vector<MenuItem>* items = FindMenu(menu);
    if (!items) return nullptr;
    if (flags & MF_BYPOSITION) return item < items->size() ? &(*items)[item] : nullptr;
    for (const MenuItem& entry : *items)
        if (!(entry.flags & MF_SEPARATOR) && entry.id == item) return &entry;
    return nullptr;
}

// A RECT's right and bottom lie one past the last pixel, while QRect::right() is the last pixel
// itself. A QRect at 10,20 of 100 by 50 becomes {10, 20, 110, 70}; right() would have given 109.
RECT ToRect(const QRect& rect)
{
    return {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}

// Both directions share this helper, and the result overwrites the caller's point. For a control
// the client origin is the control's own corner, not the dialog's.
BOOL MapPoint(HWND window, POINT* point, bool toScreen)
{
    return OnWindow<BOOL>(window, FALSE, [&](Window& target) -> BOOL {
        if (!point) return FALSE;
        const QPoint from(point->x, point->y);
        const QPoint to = toScreen ? target.widget->mapToGlobal(from) : target.widget->mapFromGlobal(from);
        *point = {to.x(), to.y()};
        return TRUE;
    });
}

// Callers check HaveApplication() first. Screen size and work area describe the primary screen
// alone, even when a window stands on another one.
QScreen* Screen()
{
    return QGuiApplication::primaryScreen();
}

// The module handle of the executable: resources are looked up in it.
const HINSTANCE kProgramModule = reinterpret_cast<HINSTANCE>(0x00400000);

}  // namespace

}  // namespace user32

using namespace user32;

extern "C" {

// The lambda borrows the arguments by reference, which holds because the caller waits for the
// answer.
LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return OnWindowThread([&] { return Send(window, message, wParam, lParam); });
}

// Captures by value, because the caller's frame is gone when the queued call runs. Data that
// lParam points to must therefore live until delivery. TRUE says that the message was queued, not
// that a window got it.
BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return FALSE;
    QMetaObject::invokeMethod(app, [=] { Send(window, message, wParam, lParam); }, Qt::QueuedConnection);
    return TRUE;
}

BOOL WINAPI InvalidateRect(HWND window, const RECT* rect, BOOL)
{
    // QRect built from two points includes both corners, hence the -1: {0, 0, 10, 10} becomes 10
    // by 10 pixels. update() merely schedules the paint, so WM_PAINT does not arrive during this
    // call.
    return OnWindow<BOOL>(window, FALSE, [&](Window& target) -> BOOL {
        if (rect)
            target.widget->update(QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1)));
        else
            target.widget->update();
        return TRUE;
    });
}

LONG_PTR WINAPI GetWindowLongPtrA(HWND window, int index)
{
    return OnWindow<LONG_PTR>(window, 0, [&](Window& target) -> LONG_PTR {
        switch (index) {
        case DWLP_MSGRESULT: return target.msgResult;
        case DWLP_USER: return target.user;
        // The remaining values are 32 bits wide and are widened on return.
        default: return GetWindowLongA(window, index);
        }
    });
}

LONG_PTR WINAPI SetWindowLongPtrA(HWND window, int index, LONG_PTR value)
{
    return OnWindow<LONG_PTR>(window, 0, [&](Window& target) -> LONG_PTR {
        // Two slots can be written; any other index changes nothing and returns 0, which looks the
        // same as a previous value of 0. DWLP_MSGRESULT is where a dialog procedure leaves its
        // answer for DispatchToDialog.
        LONG_PTR* slot = index == DWLP_MSGRESULT ? &target.msgResult : index == DWLP_USER ? &target.user : nullptr;
        if (!slot) return 0;
        const LONG_PTR previous = *slot;
        *slot = value;
        return previous;
    });
}

LONG WINAPI GetWindowLongA(HWND window, int index)
{
    return OnWindow<LONG>(window, 0, [&](Window& target) -> LONG {
        switch (index) {
        case GWL_STYLE: {
            // The state bits follow the window as it is now.
            DWORD style = target.style & ~(WS_VISIBLE | WS_DISABLED | WS_MINIMIZE);
            // Qt's answer takes in the parents: a control on a dialog that is not shown yet reads
            // as not visible, and one on a disabled dialog as disabled.
            if (target.widget->isVisible()) style |= WS_VISIBLE;
            if (!target.widget->isEnabled()) style |= WS_DISABLED;
            if (!target.parent && target.widget->isMinimized()) style |= WS_MINIMIZE;
            return static_cast<LONG>(style);
        }
        case GWL_EXSTYLE: return static_cast<LONG>(target.exStyle);
        case GWL_ID: return target.id;
        default: return 0;
        }
    });
}

int WINAPI GetWindowTextA(HWND window, LPSTR text, int size)
{
    return static_cast<int>(SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(text)));
}

HWND WINAPI GetWindow(HWND window, UINT relation)
{
    return OnWindow<HWND>(window, nullptr, [&](Window& target) -> HWND {
        return relation == GW_OWNER ? target.owner : nullptr;
    });
}

HWND WINAPI GetFocus(void)
{
    return OnWindowThread([]() -> HWND {
        Window* focused = FindByWidget(QApplication::focusWidget());
        return focused ? focused->handle : nullptr;
    });
}

HWND WINAPI SetFocus(HWND window)
{
    return OnWindowThread([&]() -> HWND {
        Window* previous = FindByWidget(QApplication::focusWidget());
        // Taken before the focus moves, since the return value is the old holder. An unknown
        // window leaves the focus where it is.
        const HWND previousHandle = previous ? previous->handle : nullptr;
        if (Window* target = Find(window)) target->widget->setFocus(Qt::OtherFocusReason);
        return previousHandle;
    });
}

BOOL WINAPI IsWindow(HWND window)
{
    return OnWindowThread([&]() -> BOOL { return Find(window) != nullptr; });
}

BOOL WINAPI IsWindowVisible(HWND window)
{
    return OnWindow<BOOL>(window, FALSE, [&](Window& target) -> BOOL {
        return target.widget->isVisible();
    });
}

BOOL WINAPI IsWindowEnabled(HWND window)
{
    return OnWindow<BOOL>(window, FALSE, [&](Window& target) -> BOOL {
        return target.widget->isEnabled();
    });
}

BOOL WINAPI EnableWindow(HWND window, BOOL enable)
{
    return OnWindow<BOOL>(window, FALSE, [&](Window& target) -> BOOL {
        // The result is the state before the call: TRUE means that the window was disabled, not
        // that the call worked.
        const bool wasDisabled = !target.widget->isEnabled();
        target.widget->setEnabled(enable != FALSE);
        return wasDisabled;
    });
}

BOOL WINAPI IsIconic(HWND window)
{
    return OnWindow<BOOL>(window, FALSE, [&](Window& target) -> BOOL {
        return !target.parent && target.widget->isMinimized();
    });
}

BOOL WINAPI ShowWindow(HWND window, int command)
{
    return OnWindow<BOOL>(window, FALSE, [&](Window& target) -> BOOL {
        // Returns the earlier visibility, so showing a hidden window yields FALSE although it
        // succeeds.
        const bool wasVisible = target.widget->isVisible();
        switch (command) {
        case SW_HIDE: target.widget->hide(); break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED: target.widget->showMinimized(); break;
        case SW_SHOWNORMAL:
        case SW_RESTORE: target.widget->showNormal(); break;
        default: target.widget->show(); break;
        }
        return wasVisible;
    });
}

BOOL WINAPI GetClientRect(HWND window, LPRECT rect)
{
    return OnWindow<BOOL>(window, FALSE, [&](Window& target) -> BOOL {
        if (!rect) return FALSE;
        *rect = ToRect(target.widget->rect());
        return TRUE;
    });
}

BOOL WINAPI GetWindowRect(HWND window, LPRECT rect)
{
    return OnWindow<BOOL>(window, FALSE, [&](Window& target) -> BOOL {
        if (!rect) return FALSE;
        // A top-level window is measured with its frame and title bar. A control is placed by its
        // parent, so its corner is mapped to the screen.
        QWidget* widget = target.widget;
        *rect = target.parent ? ToRect(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()))
                               : ToRect(widget->frameGeometry());
        return TRUE;
    });
}

BOOL WINAPI ClientToScreen(HWND window, POINT* point)
{
    return MapPoint(window, point, true);
}

BOOL WINAPI ScreenToClient(HWND window, POINT* point)
{
    return MapPoint(window, point, false);
}

BOOL WINAPI SetWindowPos(HWND window, HWND, int x, int y, int cx, int cy, UINT flags)
{
    return OnWindow<BOOL>(window, FALSE, [&](Window& target) -> BOOL {
        // A control moves relative to its dialog. A top-level window moves by its frame's corner
        // on the screen, the corner GetWindowRect reports, so CenterWindow can compute with one
        // and place with the other.
        if (!(flags & SWP_NOMOVE)) target.widget->move(x, y);
        if (!(flags & SWP_NOSIZE)) {
            // Dialogs keep their fixed size; a new size is a new fixed size.
            if (target.parent) target.widget->resize(cx, cy);
            else target.widget->setFixedSize(cx, cy);
        }
        return TRUE;
    });
}

int WINAPI GetSystemMetrics(int index)
{
    return OnWindowThread([&]() -> int {
        QScreen* screen = HaveApplication() ? Screen() : nullptr;
        switch (index) {
        case SM_CXSCREEN: return screen ? screen->geometry().width() : 0;
        case SM_CYSCREEN: return screen ? screen->geometry().height() : 0;
        case SM_CXICON:
        case SM_CYICON: return 32;
        case SM_CXSMICON:
        case SM_CYSMICON: return 16;
        default: return 0;
        }
    });
}

BOOL WINAPI SystemParametersInfoA(UINT action, UINT, void* value, UINT)
{
    return OnWindowThread([&]() -> BOOL {
        QScreen* screen = HaveApplication() ? Screen() : nullptr;
        if (action != SPI_GETWORKAREA || !value || !screen) return FALSE;
        *static_cast<RECT*>(value) = ToRect(screen->availableGeometry());
        return TRUE;
    });
}

HMENU WINAPI GetSystemMenu(HWND window, BOOL revert)
{
    return OnWindow<HMENU>(window, nullptr, [&](Window& target) -> HMENU {
        // Controls, and windows without WS_SYSMENU, have no system menu.
        if (target.parent || !(target.style & WS_SYSMENU)) return nullptr;
        if (revert) {
            // Reverting refills the menu in place, so a handle the program holds stays valid. It
            // returns null even on success.
            if (target.systemMenu) *FindMenu(target.systemMenu) = DefaultSystemMenu();
            return nullptr;
        }
        // Built on first request and kept, so that items the program appends are still there when
        // the menu pops up.
        if (!target.systemMenu) target.systemMenu = NewMenu(DefaultSystemMenu());
        return target.systemMenu;
    });
}

BOOL WINAPI AppendMenuA(HMENU menu, UINT flags, UINT_PTR idNewItem, LPCSTR newItem)
{
    return OnWindowThread([&]() -> BOOL {
        std::vector<MenuItem>* items = FindMenu(menu);
        if (!items || (flags & MF_POPUP)) return FALSE;
        // A separator is stored with id 0 and no text whatever the caller passed. The text is
        // copied, so the caller's buffer may go away afterwards.
        items->push_back({flags, flags & MF_SEPARATOR ? 0 : idNewItem,
                          flags & MF_SEPARATOR || !newItem ? std::string() : std::string(newItem)});
        return TRUE;
    });
}

int WINAPI GetMenuItemCount(HMENU menu)
{
    return OnWindowThread([&] {
        std::vector<MenuItem>* items = FindMenu(menu);
        return items ? static_cast<int>(items->size()) : -1;
    });
}

UINT WINAPI GetMenuItemID(HMENU menu, int position)
{
    return OnWindowThread([&]() -> UINT {
        const MenuItem* item = position < 0 ? nullptr : MenuEntry(menu, static_cast<UINT>(position), MF_BYPOSITION);
        return item ? static_cast<UINT>(item->id) : static_cast<UINT>(-1);
    });
}

int WINAPI GetMenuStringA(HMENU menu, UINT item, LPSTR text, int size, UINT flags)
{
    return OnWindowThread([&] {
        const MenuItem* entry = MenuEntry(menu, item, flags);
        if (!entry) return 0;
        // Without a buffer the call returns the length alone; the caller allots one byte more for
        // the terminator.
        if (!text) return static_cast<int>(entry->text.size());
        return CopyOut(entry->text, text, size);
    });
}

UINT WINAPI GetMenuState(HMENU menu, UINT item, UINT flags)
{
    return OnWindowThread([&]() -> UINT {
        const MenuItem* entry = MenuEntry(menu, item, flags);
        // A missing item gives -1, which has every flag bit set, so test for it before testing
        // single flags.
        return entry ? entry->flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED | MF_CHECKED) : static_cast<UINT>(-1);
    });
}

int WINAPI LoadStringA(HINSTANCE, UINT id, LPSTR buffer, int bufferSize)
{
    const std::optional<std::string> text = FindString(id);
    return text ? CopyOut(*text, buffer, bufferSize) : 0;
}

HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name)
{
    return OnWindowThread([&]() -> HICON {
        if (!HaveApplication()) return nullptr;
        // A loaded icon is shared: the same resource gives the same handle.
        static std::map<std::string, HICON> loaded;
        // The prefix keeps a system icon apart from a program resource with the same name.
        // Resource 101 of the program gets the key "module:#101".
        const std::string key = (instance ? "module:" : "system:") +
                                (IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name))
                                                      : std::string(name));
        if (const auto found = loaded.find(key); found != loaded.end()) return found->second;
        QIcon icon;
        if (!instance) {
            if (name != IDI_APPLICATION) return nullptr;
            icon = QApplication::style()->standardIcon(QStyle::SP_DesktopIcon);
        } else {
            // Every image of the group: a high-DPI screen draws from the
            // largest that fits rather than enlarging a small one.
            for (const std::vector<unsigned char>& file : IconImages(name)) {
                const bool png = file.front() == 0x89;  // an .ico file starts with zeros
                const QImage image = QImage::fromData(file.data(), static_cast<int>(file.size()), png ? "PNG" : "ICO");
                // One image that cannot be decoded rejects the whole icon. Failures are not put
                // into the map, so the next call tries again.
                if (image.isNull()) return nullptr;
                icon.addPixmap(QPixmap::fromImage(image));
            }
            if (icon.isNull()) return nullptr;
        }
        return loaded[key] = NewIcon(icon);
    });
}

HDC WINAPI BeginPaint(HWND window, LPPAINTSTRUCT paint)
{
    return OnWindow<HDC>(window, nullptr, [&](Window& target) -> HDC {
        if (!paint) return nullptr;
        // A window's paint context is named by the window's own handle.
        *paint = {};
        // DrawIcon casts this value back to a window handle to reach the painter. The painter
        // belongs to the dialog's paintEvent, so EndPaint has nothing to release.
        paint->hdc = reinterpret_cast<HDC>(window);
        paint->rcPaint = ToRect(target.widget->rect());
        return paint->hdc;
    });
}

BOOL WINAPI EndPaint(HWND window, const PAINTSTRUCT*)
{
    return OnWindowThread([&]() -> BOOL { return Find(window) != nullptr; });
}

BOOL WINAPI DrawIcon(HDC dc, int x, int y, HICON icon)
{
    return OnWindowThread([&]() -> BOOL {
        Window* target = Find(reinterpret_cast<HWND>(dc));
        const QIcon image = FindIcon(icon);
        // Outside a WM_PAINT there is nothing to draw on.
        if (!target || !target->painter || image.isNull()) return FALSE;
        const int size = GetSystemMetrics(SM_CXICON);
        target->painter->drawPixmap(x, y, image.pixmap(size, size));
        return TRUE;
    });
}

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName)
{
    return moduleName ? nullptr : kProgramModule;
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size)
{
    // A null module means the program itself, as does the handle that GetModuleHandleA(nullptr)
    // returns.
    if ((module && module != kProgramModule) || !fileName || size == 0) return 0;
    char path[PATH_MAX];
    // readlink writes no terminator, so the string below is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return 0;
    return static_cast<DWORD>(CopyOut(std::string(path, static_cast<std::size_t>(length)), fileName,
                                      static_cast<int>(size)));
}

}  // extern "C"
