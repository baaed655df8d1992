// Checks the Windows build of the router from outside, as a person would see
// it: its resources, and its running window under the real user32.
//   router_probe resources PROGRAM   the version record, icon, string, dialogs
//                                    and that the texts fit their boxes
//   router_probe window [DESKTOP]    the notices at start, the window, its
//                                    system menu and About box, then Connect,
//                                    Disconnect and Close from the keyboard
//   router_probe start|close [DESKTOP]  only the start (notices answered,
//                                    window shown) or the Close
//   router_probe connect INPUT OUTPUT  in the running window: picks the
//                                    devices of these names, presses Connect
//   router_probe disconnect          presses Disconnect
// Prints one line per check; the exit code is the number of failed checks.
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "check_lines.h"

namespace {

constexpr char kRouterCaption[] = "mr.test   Midi Router 1.0";
constexpr char kAboutCaption[] = "About Tovik Midi Router";
constexpr char kDialogClass[] = "#32770";
// The control of a message box that holds its text.
constexpr int kMessageBoxText = 0xFFFF;
constexpr UINT kAboutCommand = 0x0010;
constexpr int kInputList = 1002;
constexpr int kOutputList = 1003;
// Wide: Wine runs programs slowly in an emulated guest on a busy machine,
// and starts them slower still. A deadline is only reached when a check fails.
constexpr DWORD kDeadlineMs = 60000;
constexpr DWORD kStartDeadlineMs = 300000;

using check_lines::Check;

// Prints the verdict and ends the probe at once, without the libraries'
// clean-up: on a busy machine the probe now and then crashed under Wine
// while it ended, after a verdict of no failures, and always in the step
// that had asked Wine for its MIDI devices. The output is flushed; the
// router is another process.
int Verdict()
{
    const int verdict = check_lines::Verdict("router_probe");
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(verdict));
    return verdict;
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

// Asks again until the answer is there or the deadline has passed; returns
// the last answer.
template <typename Ask>
auto WaitFor(Ask ask, DWORD deadlineMs = kDeadlineMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        const auto answer = ask();
        if (answer || GetTickCount() - start >= deadlineMs) return answer;
        Sleep(50);
    }
}

HWND VisibleWindow(const char* className, const char* caption)
{
    HWND window = FindWindowA(className, caption);
    return window && IsWindowVisible(window) ? window : nullptr;
}

// Waits for a visible top-level dialog with this caption.
HWND WaitForDialog(const char* caption, DWORD deadlineMs = kDeadlineMs)
{
    return WaitFor([caption] { return VisibleWindow(kDialogClass, caption); }, deadlineMs);
}

bool WaitUntilGone(HWND window)
{
    return WaitFor([window] { return !IsWindow(window); });
}

// A notice the program raises: its title, text and owner; answered with OK.
struct Notice {
    const char* title;
    const char* text;
    bool ownedByRouter;
};

void AnswerNotice(const Notice& notice, HWND router, DWORD deadlineMs = kDeadlineMs)
{
    HWND box = WaitForDialog(notice.title, deadlineMs);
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
        {kInputList, "ComboBox", nullptr, &devices.inputs},
        {kOutputList, "ComboBox", nullptr, &devices.outputs},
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

// Waits for the open system menu: a visible window of the menu class.
bool WaitForSystemMenu(DWORD deadlineMs)
{
    return WaitFor([] { return VisibleWindow("#32768", nullptr) != nullptr; }, deadlineMs);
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
        // Without the menu, Enter would press Connect.
        if (!WaitForSystemMenu(10000)) continue;
        menuOpened = true;
        Press({VK_END});
        Press({VK_RETURN});
        about = WaitForDialog(kAboutCaption, 10000);
    }
    Check(menuOpened, "Alt+Space opens the system menu");
    Check(about != nullptr, "its last entry opens the About box");
    if (!about) return;
    Check(GetWindow(about, GW_OWNER) == router, "the About box is owned by the router window");
    PostMessageA(about, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    Check(WaitUntilGone(about), "OK closes the About box");
}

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
    // The first window the program shows has the start's deadline.
    DWORD deadlineMs = kStartDeadlineMs;
    for (const Notice& notice : startNotices) {
        // The router window exists, not yet shown, while its lists are filled.
        const bool shown = WaitForDialog(notice.title, deadlineMs) != nullptr;
        deadlineMs = kDeadlineMs;
        // A notice that never came is reported without a second wait.
        AnswerNotice(notice, FindWindowA(kDialogClass, kRouterCaption), shown ? kDeadlineMs : 0);
        if (!shown) return nullptr;
    }

    HWND router = WaitForDialog(kRouterCaption, deadlineMs);
    Check(router != nullptr, std::string("the router window \"") + kRouterCaption + "\" is shown");
    return router;
}

void CloseRouter(HWND router)
{
    PostMessageA(router, WM_SYSCOMMAND, SC_CLOSE, 0);
    Check(WaitUntilGone(router), "Close ends the router window");
}

// Presses keys in the router window and answers the notices the step opens;
// no other notice may stay open.
void PressInRouter(HWND router, const char* what, std::initializer_list<WORD> keys,
                   const std::vector<Notice>& notices = {})
{
    SetForegroundWindow(router);
    Sleep(300);
    Press(keys);
    for (const Notice& notice : notices) AnswerNotice(notice, router);
    Sleep(500);
    Check(OtherDialogs(router) == 0, std::string(what) + " leaves no other notice open");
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
    PressInRouter(router, "Enter (Connect)", {VK_RETURN}, connectNotices);
    PressInRouter(router, "Alt+D (Disconnect)", {VK_MENU, 'D'});

    SetForegroundWindow(router);
    Sleep(300);
    Press({VK_ESCAPE});
    Check(WaitUntilGone(router), "Esc closes the router window");
}

// The entries of one of the router window's lists, as a person reads them.
std::vector<std::string> Entries(HWND list)
{
    std::vector<std::string> entries;
    const LRESULT count = SendMessageA(list, CB_GETCOUNT, 0, 0);
    for (LRESULT n = 0; n < count; ++n) {
        // Asked for in UTF-16: from another process, Wine answers the ANSI
        // form of this message with the first character only.
        wchar_t wide[256] = {};
        const LRESULT length = SendMessageW(list, CB_GETLBTEXTLEN, n, 0);
        if (length >= 0 && length < static_cast<LRESULT>(std::size(wide)))
            SendMessageW(list, CB_GETLBTEXT, n, reinterpret_cast<LPARAM>(wide));
        char text[512] = {};
        WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
        entries.push_back(text);
    }
    return entries;
}

// Picks the entry of the device with this name, as a person picks it: the
// list shows it and tells the window. The first output entry names its
// device in brackets, after the mapper.
void ChooseDevice(HWND router, int listId, const char* what, const std::string& name)
{
    HWND list = GetDlgItem(router, listId);
    const std::vector<std::string> entries = Entries(list);
    std::string shown;
    for (const std::string& entry : entries) shown += (shown.empty() ? "\"" : ", \"") + entry + "\"";
    std::printf("note: the %s list holds %s\n", what, shown.c_str());
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const std::string& entry) {
        return entry == name || entry == "Midi Mapper (" + name + ")";
    });
    Check(found != entries.end(), std::string("the ") + what + " list offers \"" + name + "\"");
    if (found == entries.end()) return;
    const auto index = static_cast<WPARAM>(found - entries.begin());
    SendMessageA(list, CB_SETCURSEL, index, 0);
    SendMessageA(router, WM_COMMAND, MAKEWPARAM(listId, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    Check(SendMessageA(list, CB_GETCURSEL, 0, 0) == static_cast<LRESULT>(index),
          std::string("\"") + name + "\" is chosen as the " + what);
}

HWND RunningRouter()
{
    HWND router = WaitForDialog(kRouterCaption);
    Check(router != nullptr, "the router window is there");
    return router;
}

void ProbeConnect(const std::string& input, const std::string& output)
{
    HWND router = RunningRouter();
    if (!router) return;
    ChooseDevice(router, kInputList, "input", input);
    ChooseDevice(router, kOutputList, "output", output);
    PressInRouter(router, "Enter (Connect)", {VK_RETURN});
}

// Windows on another desktop (a Wine virtual desktop, for screenshots) are
// found only from a thread of that desktop.
bool UseDesktop(const char* name)
{
    // The desktop appears once Wine's explorer has made it.
    HDESK desktop = WaitFor([name] { return OpenDesktopA(name, 0, FALSE, GENERIC_ALL); });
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
            if (HWND router = RunningRouter()) CloseRouter(router);
        }
        return Verdict();
    }
    if (mode == "connect" && argc == 4) {
        ProbeConnect(argv[2], argv[3]);
        return Verdict();
    }
    if (mode == "disconnect" && argc == 2) {
        if (HWND router = RunningRouter()) PressInRouter(router, "Alt+D (Disconnect)", {VK_MENU, 'D'});
        return Verdict();
    }
    std::fprintf(stderr,
                 "usage: router_probe resources PROGRAM\n"
                 "       router_probe window|start|close [DESKTOP]\n"
                 "       router_probe connect INPUT OUTPUT\n"
                 "       router_probe disconnect\n");
    return 100;
}
