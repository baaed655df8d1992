// Checks the Windows build of the router from outside, as a person would see
// it: its resources, and its running window under the real user32.
//   router_probe resources PROGRAM   the version record, icon, string, dialogs
//                                    and that the texts fit their boxes
//   router_probe window [DESKTOP]    the notices at start, the window, its
//                                    system menu and About box, then Connect,
//                                    Disconnect and Close from the keyboard
//   router_probe start|close [DESKTOP]  only the start (notices answered,
//                                    window shown) or the Close
// Prints one line per check; the exit code is the number of failed checks.
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr char kRouterCaption[] = "mr.test   Midi Router 1.0";
constexpr char kAboutCaption[] = "About Tovik Midi Router";
constexpr char kDialogClass[] = "#32770";
// The control of a message box that holds its text.
constexpr int kMessageBoxText = 0xFFFF;
constexpr UINT kAboutCommand = 0x0010;
constexpr DWORD kDeadlineMs = 20000;

int g_passes = 0;
int g_failures = 0;

void Check(bool ok, const std::string& what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
    std::fflush(stdout);
    ++(ok ? g_passes : g_failures);
}

int Verdict()
{
    std::printf("router_probe: %d passed, %d failed\n", g_passes, g_failures);
    return g_failures;
}

std::string Text(HWND window)
{
    char text[512] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

std::string ClassOf(HWND window)
{
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

// Waits for a visible top-level dialog with this caption.
HWND WaitForDialog(const char* caption, DWORD deadlineMs = kDeadlineMs)
{
    const DWORD start = GetTickCount();
    do {
        HWND window = FindWindowA(kDialogClass, caption);
        if (window && IsWindowVisible(window)) return window;
        Sleep(50);
    } while (GetTickCount() - start < deadlineMs);
    return nullptr;
}

bool WaitUntilGone(HWND window)
{
    const DWORD start = GetTickCount();
    while (IsWindow(window)) {
        if (GetTickCount() - start > kDeadlineMs) return false;
        Sleep(50);
    }
    return true;
}

// A notice the program raises: its title, text and owner; answered with OK.
struct Notice {
    const char* title;
    const char* text;
    bool ownedByRouter;
};

void AnswerNotice(const Notice& notice, HWND router)
{
    HWND box = WaitForDialog(notice.title);
    Check(box != nullptr, std::string("notice \"") + notice.title + "\" shown");
    if (!box) return;
    char text[512] = {};
    GetDlgItemTextA(box, kMessageBoxText, text, sizeof text);
    const bool same = std::strcmp(text, notice.text) == 0;
    Check(same, std::string("its text is \"") + notice.text + "\"" + (same ? "" : std::string(" (got \"") + text + "\")"));
    const bool owned = router && GetWindow(box, GW_OWNER) == router;
    Check(owned == notice.ownedByRouter, notice.ownedByRouter ? "owned by the router window" : "owned by no window");
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    Check(WaitUntilGone(box), "answered with OK");
}

// Presses the keys in order and releases them in reverse, as a chord is typed.
void Press(std::initializer_list<WORD> keys)
{
    std::vector<INPUT> inputs;
    for (WORD key : keys) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        inputs.push_back(input);
    }
    for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = *key;
        input.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(input);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    Sleep(300);
}

struct DialogSearch {
    HWND router;
    DWORD process;
    int count;
};

BOOL CALLBACK CountOtherDialog(HWND window, LPARAM param)
{
    auto& search = *reinterpret_cast<DialogSearch*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (window != search.router && process == search.process && IsWindowVisible(window) &&
        ClassOf(window) == kDialogClass)
        ++search.count;
    return TRUE;
}

// Dialogs of the router's process other than the router window itself.
int OtherDialogs(HWND router)
{
    DialogSearch search{router, 0, 0};
    GetWindowThreadProcessId(router, &search.process);
    EnumWindows(&CountOtherDialog, reinterpret_cast<LPARAM>(&search));
    return search.count;
}

// The MIDI devices Wine offers here, as the program counts them.
struct Devices {
    UINT outputs = midiOutGetNumDevs();
    UINT inputs = midiInGetNumDevs();
};

void CheckControls(HWND router, const Devices& devices)
{
    struct Control {
        int id;
        const char* className;
        const char* text;     // nullptr: not checked
        const UINT* devices;  // a list: how many entries it holds
    };
    const Control controls[] = {
        {1002, "ComboBox", nullptr, &devices.inputs},
        {1003, "ComboBox", nullptr, &devices.outputs},
        {1006, "Button", "&Connect", nullptr},
        {1007, "Button", "&Disconnect", nullptr},
    };
    for (const Control& control : controls) {
        HWND window = GetDlgItem(router, control.id);
        const std::string name = "control " + std::to_string(control.id);
        Check(window != nullptr, name + " is there");
        if (!window) continue;
        const std::string className = ClassOf(window);
        const bool same = _stricmp(className.c_str(), control.className) == 0;
        Check(same, name + " is a " + control.className + (same ? "" : " (got " + className + ")"));
        if (control.text) Check(Text(window) == control.text, name + " reads \"" + control.text + "\"");
        if (control.devices)
            Check(SendMessageA(window, CB_GETCOUNT, 0, 0) == static_cast<LRESULT>(*control.devices),
                  name + " lists " + std::to_string(*control.devices) + " device(s)");
    }

    const LRESULT defaultId = SendMessageA(router, DM_GETDEFID, 0, 0);
    Check(HIWORD(defaultId) == DC_HASDEFID && LOWORD(defaultId) == 1006, "Connect is the default button");

    const LONG style = GetWindowLongA(router, GWL_STYLE);
    Check((style & WS_SYSMENU) != 0, "the window has a system menu");
    Check((style & (WS_THICKFRAME | WS_MAXIMIZEBOX)) == 0, "the window has a fixed size");
    // Its icons cannot be read from here: Wine answers WM_GETICON from
    // another process with none. The screenshot shows the title bar's.
}

bool SystemMenuOpen()
{
    HWND menu = FindWindowA("#32768", nullptr);
    return menu && IsWindowVisible(menu);
}

// The About entry is the last one of the system menu: open the menu from
// the keyboard, go to its end and choose. Tried twice, as the first keys can
// arrive before the window has the keyboard.
void CheckAboutFromSystemMenu(HWND router)
{
    HWND about = nullptr;
    bool menuOpened = false;
    for (int attempt = 0; attempt < 2 && !about; ++attempt) {
        SetForegroundWindow(router);
        Sleep(300);
        Press({VK_MENU, VK_SPACE});
        menuOpened = menuOpened || SystemMenuOpen();
        Press({VK_END});
        Press({VK_RETURN});
        about = WaitForDialog(kAboutCaption, 5000);
    }
    Check(menuOpened, "Alt+Space opens the system menu");
    Check(about != nullptr, "its last entry opens the About box");
    if (!about) return;
    Check(GetWindow(about, GW_OWNER) == router, "the About box is owned by the router window");
    PostMessageA(about, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    Check(WaitUntilGone(about), "OK closes the About box");
}

// Answers the notices of a start without devices; returns the router window
// once it is shown.
// Answers the notices of the start (a warning for each kind of device that is
// missing); returns the router window once it is shown.
HWND StartRouter(const Devices& devices)
{
    std::printf("note: Wine offers %u MIDI output(s) and %u input(s) here\n", devices.outputs, devices.inputs);
    std::vector<Notice> startNotices;
    if (devices.outputs == 0)
        startNotices.push_back(
            {"No Midi Outputs Detected", "There are no midi outputs. Check your midi interface and try again.", true});
    if (devices.inputs == 0)
        startNotices.push_back(
            {"No Midi Inputs Detected", "There are no midi inputs. Check your midi interface and try again.", true});
    for (const Notice& notice : startNotices) {
        // The router window exists, not yet shown, while its lists are filled.
        WaitForDialog(notice.title);
        AnswerNotice(notice, FindWindowA(kDialogClass, kRouterCaption));
    }

    HWND router = WaitForDialog(kRouterCaption);
    Check(router != nullptr, std::string("the router window \"") + kRouterCaption + "\" is shown");
    return router;
}

void CloseRouter(HWND router)
{
    PostMessageA(router, WM_SYSCOMMAND, SC_CLOSE, 0);
    Check(WaitUntilGone(router), "Close ends the router window");
}

void ProbeWindow()
{
    const Devices devices;
    HWND router = StartRouter(devices);
    if (!router) return;
    Check(GetWindow(router, GW_OWNER) == nullptr, "the router window has no owner");

    CheckControls(router, devices);
    CheckAboutFromSystemMenu(router);

    // The keyboard, through the real dialog manager: Enter presses the
    // default button, Connect; Alt+D is Disconnect; Esc closes the window.
    // With a list empty its open fails with a notice (the output then asks
    // for the mapper, the input for a device number out of range); with
    // devices both open and close quietly.
    std::vector<Notice> connectNotices;
    if (devices.outputs == 0)
        connectNotices.push_back({"Unknown error opening midi output device",
                                  "There was an unknown error opening the MIDI output Device!", false});
    if (devices.inputs == 0)
        connectNotices.push_back({"Error opening MIDI input", "The MIDI input is out of range.", false});
    struct KeyStep {
        const char* what;
        std::initializer_list<WORD> keys;
        std::vector<Notice> notices;
    };
    const KeyStep steps[] = {
        {"Enter (Connect)", {VK_RETURN}, connectNotices},
        {"Alt+D (Disconnect)", {VK_MENU, 'D'}, {}},
    };
    for (const KeyStep& step : steps) {
        SetForegroundWindow(router);
        Sleep(300);
        Press(step.keys);
        for (const Notice& notice : step.notices) AnswerNotice(notice, router);
        Sleep(500);
        Check(OtherDialogs(router) == 0, std::string(step.what) + " leaves no other notice open");
    }

    SetForegroundWindow(router);
    Sleep(300);
    Press({VK_ESCAPE});
    Check(WaitUntilGone(router), "Esc closes the router window");
}

// Windows on another desktop (a Wine virtual desktop, for screenshots) are
// found only from a thread of that desktop.
bool UseDesktop(const char* name)
{
    // The desktop appears once Wine's explorer has made it.
    HDESK desktop = nullptr;
    const DWORD start = GetTickCount();
    while (!(desktop = OpenDesktopA(name, 0, FALSE, GENERIC_ALL)) && GetTickCount() - start < kDeadlineMs) Sleep(50);
    const bool ok = desktop && SetThreadDesktop(desktop);
    Check(ok, std::string("the probe joins desktop \"") + name + "\"");
    return ok;
}

// --- resources -------------------------------------------------------------

INT_PTR CALLBACK IgnoreDialogMessages(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}

BOOL CALLBACK CheckTextFits(HWND control, LPARAM)
{
    if (_stricmp(ClassOf(control).c_str(), "Static") != 0) return TRUE;
    const std::string text = Text(control);
    RECT box{};
    GetClientRect(control, &box);
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(control, WM_GETFONT, 0, 0)));
    // As the static control draws it: broken into lines at the blanks.
    RECT drawn = box;
    DrawTextA(dc, text.c_str(), -1, &drawn, DT_WORDBREAK | DT_EXPANDTABS | DT_CALCRECT);
    SIZE line{};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &line);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    const bool oneLine = box.bottom < 2 * line.cy;
    Check(drawn.bottom <= box.bottom && (!oneLine || line.cx <= box.right),
          "\"" + text + "\" fits its box" +
              (oneLine ? " on one line (" + std::to_string(line.cx) + " of " + std::to_string(box.right) + " pixels)"
                       : ""));
    return TRUE;
}

// The router dialog made here from the program's template, with the
// template's font: every text must show whole in its box.
void CheckTextsFit(HMODULE module)
{
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(102), MAKEINTRESOURCEA(5) /* RT_DIALOG */);
    const auto* dialogTemplate = found ? static_cast<LPCDLGTEMPLATEA>(LockResource(LoadResource(module, found))) : nullptr;
    HWND dialog = dialogTemplate ? CreateDialogIndirectParamA(GetModuleHandleA(nullptr), dialogTemplate, nullptr,
                                                              IgnoreDialogMessages, 0)
                                 : nullptr;
    Check(dialog != nullptr, "the router dialog is made from its template");
    if (!dialog) return;
    EnumChildWindows(dialog, CheckTextFits, 0);
    DestroyWindow(dialog);
}

std::string VersionString(const std::vector<char>& info, const char* name)
{
    const std::string path = std::string("\\StringFileInfo\\040904b0\\") + name;
    char* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || !value) return {};
    return value;
}

#pragma pack(push, 2)
struct IconGroupEntry {
    BYTE width;
    BYTE height;
    BYTE colourCount;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytesInRes;
    WORD id;
};
struct IconGroup {
    WORD reserved;
    WORD type;
    WORD count;
    IconGroupEntry entries[1];
};
#pragma pack(pop)

void ProbeResources(const char* program)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(program, &handle);
    Check(size > 0, "the program has a version record");
    if (size > 0) {
        std::vector<char> info(size);
        GetFileVersionInfoA(program, 0, size, info.data());
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length);
        Check(fixed && fixed->dwFileVersionMS == MAKELONG(0, 1) && fixed->dwFileVersionLS == MAKELONG(1, 0),
              "file version 1.0.0.1");
        Check(fixed && fixed->dwProductVersionMS == MAKELONG(0, 1) && fixed->dwProductVersionLS == MAKELONG(1, 0),
              "product version 1.0.0.1");
        struct Field {
            const char* name;
            const char* value;  // nullptr: any text but an empty one
        };
        const Field fields[] = {
            {"FileVersion", "1, 0, 0, 1"},
            {"ProductVersion", "1, 0, 0, 1"},
            {"FileDescription", "Tovik Midi Router"},
            {"InternalName", "Tovik Midi Router"},
            {"ProductName", "Tovik Midi Router"},
            {"OriginalFilename", "Tovik Midi Router.EXE"},
            {"CompanyName", nullptr},
            {"LegalCopyright", nullptr},
        };
        for (const Field& field : fields) {
            const std::string value = VersionString(info, field.name);
            Check(field.value ? value == field.value : !value.empty(),
                  std::string(field.name) + " is \"" + (field.value ? field.value : value.c_str()) + "\"" +
                      (field.value && value != field.value ? " (got \"" + value + "\")" : ""));
        }
    }

    HMODULE module = LoadLibraryExA(program, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    Check(module != nullptr, "the program loads as a resource module");
    if (!module) return;

    HRSRC group = FindResourceA(module, MAKEINTRESOURCEA(129), MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */);
    const auto* icons = group ? static_cast<const IconGroup*>(LockResource(LoadResource(module, group))) : nullptr;
    Check(icons != nullptr, "icon group 129 is there");
    if (icons) {
        const IconGroupEntry& image = icons->entries[0];
        Check(icons->count == 1 && image.width == 32 && image.height == 32 && image.colourCount == 16,
              "it holds one image, 32 x 32 pixels, 16 colours");
        HANDLE icon = LoadImageA(module, MAKEINTRESOURCEA(129), IMAGE_ICON, 32, 32, 0);
        Check(icon != nullptr, "the icon loads");
        if (icon) DestroyIcon(static_cast<HICON>(icon));
    }

    char entry[64] = {};
    LoadStringA(module, 101, entry, sizeof entry);
    const bool same = std::strcmp(entry, "&About Quorle...") == 0;
    Check(same, std::string("string 101 is \"&About Quorle...\"") + (same ? "" : std::string(" (got \"") + entry + "\")"));
    for (int dialog : {100, 102})
        Check(FindResourceA(module, MAKEINTRESOURCEA(dialog), MAKEINTRESOURCEA(5) /* RT_DIALOG */) != nullptr,
              "dialog " + std::to_string(dialog) + " is there");
    CheckTextsFit(module);
    FreeLibrary(module);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc >= 2 ? argv[1] : "";
    if (mode == "resources" && argc == 3) {
        ProbeResources(argv[2]);
        return Verdict();
    }
    if ((mode == "window" || mode == "start" || mode == "close") && argc <= 3) {
        if (argc == 3 && !UseDesktop(argv[2])) return Verdict();
        if (mode == "window") ProbeWindow();
        if (mode == "start") StartRouter(Devices{});
        if (mode == "close") {
            HWND router = FindWindowA(kDialogClass, kRouterCaption);
            Check(router != nullptr, "the router window is there");
            if (router) CloseRouter(router);
        }
        return Verdict();
    }
    std::fprintf(stderr,
                 "usage: router_probe resources PROGRAM\n"
                 "       router_probe window|start|close [DESKTOP]\n");
    return 100;
}
