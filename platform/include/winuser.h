// The user32 calls and constants the program uses, declared for the Linux
// build from the public API documentation (ANSI forms; the unsuffixed names
// map to them as on a Windows build without UNICODE).
#pragma once

#include "windef.h"

extern "C" {

// Message boxes
#define MB_OK 0x00000000u
// The low four bits number one button set and the next four number one icon; neither group is a
// set of independent flags. MB_YESNO | MB_ICONQUESTION is 0x24: MB_TYPEMASK gives back 4 and
// MB_ICONMASK gives 0x20. MB_ICONEXCLAMATION (0x30) contains the bits of both icons before it, so
// mask first and then compare for equality.
#define MB_OKCANCEL 0x00000001u
#define MB_ICONHAND 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONMASK 0x000000F0u
#define MB_TYPEMASK 0x0000000Fu
// The answers of a message box double as command numbers: a dialog button numbered IDOK or
// IDCANCEL reaches the handlers that CDialog's message map binds to them.
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
#define MessageBox MessageBoxA

// Messages
LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
#define SendMessage SendMessageA

// A null rect marks the whole client area. Nothing is drawn by the call itself; the window gets a
// WM_PAINT later.
BOOL WINAPI InvalidateRect(HWND window, const RECT* rect, BOOL erase);

// Timers: WM_TIMER to the window every `elapse` ms until KillTimer; setting
// a timer of the same window and number again starts it anew.
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);
// With a null proc the timer arrives as WM_TIMER with its id in wParam, which ON_WM_TIMER hands to
// OnTimer.
UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL WINAPI KillTimer(HWND window, UINT_PTR id);

// Combo-box messages
#define CB_OKAY 0
// Compare as a signed number. Zero is no failure in a reply that carries a position, since it is
// the first entry.
#define CB_ERR (-1)
#define CB_ADDSTRING 0x0143
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
// The message carries no buffer size, so the receiver must already have room for CB_GETLBTEXTLEN
// characters plus the terminating zero.
#define CB_GETLBTEXT 0x0148
#define CB_GETLBTEXTLEN 0x0149
#define CB_INSERTSTRING 0x014A
#define CB_RESETCONTENT 0x014B
// Changing the selection this way sends no CBN_SELCHANGE, so code that relies on the handler must
// call it itself.
#define CB_SETCURSEL 0x014E
#define CB_GETDROPPEDSTATE 0x0157


// --- Windows and dialogs ---

// Window styles
#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_MINIMIZE 0x20000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CLIPSIBLINGS 0x04000000u
#define WS_CLIPCHILDREN 0x02000000u
#define WS_MAXIMIZE 0x01000000u
// The caption style is WS_BORDER | WS_DLGFRAME (0x00800000 | 0x00400000). Test for it by comparing
// the masked value with all of WS_CAPTION, as a plain border also gives a non-zero result.
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_DLGFRAME 0x00400000u
#define WS_VSCROLL 0x00200000u
#define WS_HSCROLL 0x00100000u
#define WS_SYSMENU 0x00080000u
#define WS_THICKFRAME 0x00040000u
// These two bits have a second meaning below: on a control they are WS_GROUP and WS_TABSTOP, on a
// framed window the minimize and maximize boxes.
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define WS_MINIMIZEBOX 0x00020000u
#define WS_MAXIMIZEBOX 0x00010000u

#define WS_EX_DLGMODALFRAME 0x00000001u
#define WS_EX_TOPMOST 0x00000008u
#define WS_EX_TOOLWINDOW 0x00000080u
#define WS_EX_WINDOWEDGE 0x00000100u
#define WS_EX_CLIENTEDGE 0x00000200u
#define WS_EX_CONTEXTHELP 0x00000400u
#define WS_EX_APPWINDOW 0x00040000u

// Dialog styles
#define DS_ABSALIGN 0x0001u
#define DS_SYSMODAL 0x0002u
#define DS_FIXEDSYS 0x0008u
// With this bit set, the template header is followed by font data after the title, which a reader
// must step over to find the first control.
#define DS_SETFONT 0x0040u
#define DS_MODALFRAME 0x0080u
#define DS_CENTER 0x0800u
#define DS_CENTERMOUSE 0x1000u

// Button styles and notifications
#define BS_PUSHBUTTON 0x0000u
#define BS_DEFPUSHBUTTON 0x0001u
#define BS_TYPEMASK 0x000Fu
// Zero is also the notification code of a menu command, so one ON_COMMAND entry serves a menu item
// and a button of the same number.
#define BN_CLICKED 0
#define BM_CLICK 0x00F5

// Static styles
#define SS_LEFT 0x0000u
#define SS_CENTER 0x0001u
#define SS_RIGHT 0x0002u
// The types are numbers under SS_TYPEMASK: 3 is an icon, not centred plus right-aligned.
#define SS_ICON 0x0003u
#define SS_TYPEMASK 0x001Fu
#define SS_NOPREFIX 0x0080u

// Combo-box styles and notifications
#define CBS_SIMPLE 0x0001u
#define CBS_DROPDOWN 0x0002u
// Equals CBS_SIMPLE | CBS_DROPDOWN, so the low two bits have to be compared as a whole to tell the
// three kinds apart.
#define CBS_DROPDOWNLIST 0x0003u
#define CBS_AUTOHSCROLL 0x0040u
#define CBS_SORT 0x0100u
#define CBN_SELCHANGE 1
#define CBN_DROPDOWN 7
#define CBN_CLOSEUP 8

// Window messages
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_ERASEBKGND 0x0014
#define WM_ICONERASEBKGND 0x0027
#define WM_SETFONT 0x0030
#define WM_QUERYDRAGICON 0x0037
#define WM_HELP 0x0053
#define WM_GETICON 0x007F
#define WM_SETICON 0x0080
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_DEVICECHANGE 0x0219
#define WM_USER 0x0400

// Numbers from WM_USER up belong to the window class that receives them; these two have this
// meaning for dialog windows only.
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
// Found in the high word of the DM_GETDEFID reply when there is a default button, whose number is
// then in the low word.
#define DC_HASDEFID 0x534B

#define ICON_SMALL 0
#define ICON_BIG 1

// System commands (WM_SYSCOMMAND); the low four bits are the system's own.
#define SC_SIZE 0xF000
// Mask wParam with 0xFFF0 before comparing: 0xF012 & 0xFFF0 is 0xF010, a move. A command added to
// the system menu needs its low four bits clear and a number below 0xF000 to stay distinct from
// these.
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_CLOSE 0xF060
#define SC_KEYMENU 0xF100
#define SC_RESTORE 0xF120

// Menus
#define MF_STRING 0x00000000u
// MF_STRING, MF_ENABLED and MF_BYCOMMAND are zero and cannot be tested with a bit mask; an item is
// enabled when neither MF_GRAYED nor MF_DISABLED is set.
#define MF_ENABLED 0x00000000u
#define MF_BYCOMMAND 0x00000000u
#define MF_GRAYED 0x00000001u
#define MF_DISABLED 0x00000002u
#define MF_CHECKED 0x00000008u
#define MF_POPUP 0x00000010u
#define MF_BYPOSITION 0x00000400u
#define MF_SEPARATOR 0x00000800u

// System metrics and parameters
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define SPI_GETWORKAREA 0x0030

// Show commands
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// Window relations and placement
#define GW_OWNER 4
// Each of these switches off part of SetWindowPos: the matching size, position or insertAfter
// arguments are then ignored.
#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SWP_NOZORDER 0x0004u
#define SWP_NOACTIVATE 0x0010u

// Window data slots
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_ID (-12)
typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);
#define DWLP_MSGRESULT 0
// The slots are byte offsets that grow with the pointer size: 0, 8 and 16 on a 64-bit build, 0, 4
// and 8 on a 32-bit one. CDialog keeps its object pointer in DWLP_USER.
#define DWLP_DLGPROC (DWLP_MSGRESULT + static_cast<int>(sizeof(LRESULT)))
#define DWLP_USER (DWLP_DLGPROC + static_cast<int>(sizeof(DLGPROC)))

// Help
#define HELP_CONTEXT 0x0001u
#define HELP_QUIT 0x0002u
#define HELP_INDEX 0x0003u
#define HELP_FINDER 0x000Bu
#define HELPINFO_WINDOW 0x0001

// WM_HELP passes a pointer to this in lParam. The item handle is untyped because it is a window or
// a menu, depending on iContextType.
struct HELPINFO {
    UINT cbSize;
    int iContextType;
    int iCtrlId;
    void* hItemHandle;
    DWORD_PTR dwContextId;
    POINT MousePos;
};
typedef HELPINFO* LPHELPINFO;

// Standard icons
#define IDI_APPLICATION MAKEINTRESOURCE(32512)

// Dialog templates, as the resource compiler lays them out (WORD-aligned).
#pragma pack(push, 2)
struct DLGTEMPLATE {
    // Two-byte packing keeps the header at 4 + 4 + 5 * 2 = 18 bytes. Default alignment would round
    // it up to 20, and the variable-length data that follows would be read from the wrong place.
    // The item header below is 18 bytes for the same reason.
    DWORD style;
    DWORD dwExtendedStyle;
    WORD cdit;
    short x;
    short y;
    short cx;
    short cy;
};
struct DLGITEMTEMPLATE {
    DWORD style;
    DWORD dwExtendedStyle;
    short x;
    short y;
    short cx;
    short cy;
    WORD id;
};
#pragma pack(pop)
typedef const DLGTEMPLATE* LPCDLGTEMPLATEA;

// BeginPaint fills this in, and the same contents must go back to EndPaint.
struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
typedef PAINTSTRUCT* LPPAINTSTRUCT;

INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC dialogProc,
                               LPARAM initParam);
// Only marks the dialog as finished; it closes after the dialog procedure returns, so code after
// this call still runs with a live window.
BOOL WINAPI EndDialog(HWND dialog, INT_PTR result);
HWND WINAPI GetDlgItem(HWND dialog, int id);
int WINAPI GetDlgCtrlID(HWND control);
BOOL WINAPI MapDialogRect(HWND dialog, LPRECT rect);
#define DialogBoxParam DialogBoxParamA

// Returns before the message is handled, so lParam must not point to something that ends with the
// caller's scope.
BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
#define PostMessage PostMessageA

LONG_PTR WINAPI GetWindowLongPtrA(HWND window, int index);
LONG_PTR WINAPI SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
#define GetWindowLongPtr GetWindowLongPtrA
#define SetWindowLongPtr SetWindowLongPtrA
LONG WINAPI GetWindowLongA(HWND window, int index);
#define GetWindowLong GetWindowLongA
int WINAPI GetWindowTextA(HWND window, LPSTR text, int size);
#define GetWindowText GetWindowTextA

HWND WINAPI GetWindow(HWND window, UINT relation);
HWND WINAPI GetFocus(void);
HWND WINAPI SetFocus(HWND window);
BOOL WINAPI IsWindow(HWND window);
BOOL WINAPI IsWindowVisible(HWND window);
BOOL WINAPI IsWindowEnabled(HWND window);
BOOL WINAPI EnableWindow(HWND window, BOOL enable);
BOOL WINAPI IsIconic(HWND window);
BOOL WINAPI ShowWindow(HWND window, int command);
BOOL WINAPI GetClientRect(HWND window, LPRECT rect);
BOOL WINAPI GetWindowRect(HWND window, LPRECT rect);
BOOL WINAPI ClientToScreen(HWND window, POINT* point);
BOOL WINAPI ScreenToClient(HWND window, POINT* point);
BOOL WINAPI SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
int WINAPI GetSystemMetrics(int index);
BOOL WINAPI SystemParametersInfoA(UINT action, UINT param, void* value, UINT winIni);
#define SystemParametersInfo SystemParametersInfoA

// Menus
HMENU WINAPI GetSystemMenu(HWND window, BOOL revert);
BOOL WINAPI AppendMenuA(HMENU menu, UINT flags, UINT_PTR idNewItem, LPCSTR newItem);
int WINAPI GetMenuItemCount(HMENU menu);
// A submenu has no number and gives 0xFFFFFFFF, that is -1 as a UINT.
UINT WINAPI GetMenuItemID(HMENU menu, int position);
int WINAPI GetMenuStringA(HMENU menu, UINT item, LPSTR text, int size, UINT flags);
// A missing item also gives 0xFFFFFFFF, which has every flag set; check for it before testing
// single bits.
UINT WINAPI GetMenuState(HMENU menu, UINT item, UINT flags);
#define AppendMenu AppendMenuA
#define GetMenuString GetMenuStringA

// Resources
int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int bufferSize);
// The name may be a resource number packed by MAKEINTRESOURCE. Standard icons such as
// IDI_APPLICATION need a null instance.
HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name);
#define LoadString LoadStringA
#define LoadIcon LoadIconA

// Painting
HDC WINAPI BeginPaint(HWND window, LPPAINTSTRUCT paint);
BOOL WINAPI EndPaint(HWND window, const PAINTSTRUCT* paint);
BOOL WINAPI DrawIcon(HDC dc, int x, int y, HICON icon);

// Help viewer
BOOL WINAPI WinHelpA(HWND window, LPCSTR helpFile, UINT command, ULONG_PTR data);
#define WinHelp WinHelpA

}  // extern "C"
