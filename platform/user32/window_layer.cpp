/*
 * Keeps the records behind window, menu and icon handles in one set of maps and moves text across
 * the API boundary. Register gives a window its handle and writes that handle on the widget too,
 * so lookups work in both directions until Unregister drops the record. Nothing here locks, so
 * callers reach these functions through OnWindowThread or already run on that thread.
 */
#include "window_layer.h"

#include <cstring>

namespace user32 {

namespace {

// The handle tables of the layer. Only the window thread touches them.
struct Tables {
    std::uintptr_t nextHandle = 0x10000;
    std::map<HWND, std::unique_ptr<Window>> windows;
    std::map<HMENU, std::vector<MenuItem>> menus;
    std::map<HICON, QIcon> icons;
};

Tables& TheTables()
{
    // Never destroyed: icons and windows may be looked up until the process ends.
    static Tables* tables = new Tables;
    return *tables;
}

template <class Handle>
Handle NewHandle()
{
    // One counter serves all three tables, so a window, a menu and an icon don't share a value.
    // The first handle is 0x10004, never null.
    return reinterpret_cast<Handle>(TheTables().nextHandle += 4);
}

}  // namespace

bool HaveApplication()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

Window* Find(HWND handle)
{
    auto& windows = TheTables().windows;
    const auto found = windows.find(handle);
    // The QPointer clears itself when Qt deletes the widget, so a record not yet unregistered
    // already counts as no window.
    return found == windows.end() || !found->second->widget ? nullptr : found->second.get();
}

Window* FindByWidget(const QWidget* widget)
{
    if (!widget) return nullptr;
    const QVariant handle = widget->property("user32.hwnd");
    return handle.isValid() ? Find(reinterpret_cast<HWND>(handle.value<quintptr>())) : nullptr;
}

std::vector<HWND> TopLevelWindows()
{
    std::vector<HWND> found;
    for (const auto& [handle, window] : TheTables().windows)
        if (!window->parent && window->widget) found.push_back(handle);
    return found;
}

Window& Register(std::unique_ptr<Window> window)
{
    window->handle = NewHandle<HWND>();
    window->widget->setProperty("user32.hwnd", QVariant::fromValue(reinterpret_cast<quintptr>(window->handle)));
    // Taken before the move; the record stays on the heap, so the reference holds until
    // Unregister.
    Window& registered = *window;
    TheTables().windows[window->handle] = std::move(window);
    return registered;
}

void Unregister(HWND handle)
{
    auto& windows = TheTables().windows;
    const auto found = windows.find(handle);
    if (found == windows.end()) return;
    // Ownership moves to this local so that the child list outlives the erase; with the entry gone
    // first, a nested call for the same handle finds nothing and returns.
    const std::unique_ptr<Window> window = std::move(found->second);
    windows.erase(found);
    for (HWND child : window->children) Unregister(child);
    if (window->systemMenu) DeleteMenu(window->systemMenu);
}

HMENU NewMenu(std::vector<MenuItem> items)
{
    const HMENU menu = NewHandle<HMENU>();
    TheTables().menus[menu] = std::move(items);
    return menu;
}

std::vector<MenuItem>* FindMenu(HMENU menu)
{
    auto& menus = TheTables().menus;
    const auto found = menus.find(menu);
    // The pointer holds until DeleteMenu, as adding other menus doesn't move map entries.
    return found == menus.end() ? nullptr : &found->second;
}

void DeleteMenu(HMENU menu)
{
    TheTables().menus.erase(menu);
}

HICON NewIcon(QIcon icon)
{
    const HICON handle = NewHandle<HICON>();
    TheTables().icons[handle] = std::move(icon);
    return handle;
}

QIcon FindIcon(HICON icon)
{
    auto& icons = TheTables().icons;
    const auto found = icons.find(icon);
    return found == icons.end() ? QIcon() : found->second;
}

QString FromAnsi(LPCSTR text)
{
    // Text crosses the API as UTF-8, the character set of a Linux desktop.
    return text ? QString::fromUtf8(text) : QString();
}

int CopyOut(const std::string& text, LPSTR buffer, int size)
{
    if (!buffer || size <= 0) return 0;
    // One byte is kept for the terminator: "Hello" with size 4 gives "Hel" and returns 3.
    const int length = std::min(static_cast<int>(text.size()), size - 1);
    std::memcpy(buffer, text.data(), static_cast<std::size_t>(length));
    buffer[length] = '\0';
    return length;
}

}  // namespace user32
