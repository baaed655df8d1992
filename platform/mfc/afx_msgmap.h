// Message maps: tables that bind a window message (or a command with its
// notification code and control number) to a handler method. A window's
// procedure looks a message up in its class's table, then in the base
// class's, and so on.
#pragma once

#include <windows.h>

#define afx_msg

class CCmdTarget;

// One row of a table. The handler is a plain function pointer, which the macros below fill with
// lambdas that capture nothing. Each casts the target down to the class that owns the table; this
// holds because FindEntry searches only the target's own chain of classes.
struct AFX_MSGMAP_ENTRY {
    UINT message;  // 0 ends the table
    UINT code;     // WM_COMMAND: notification code
    UINT id;       // WM_COMMAND: control or command number
    LRESULT (*handler)(CCmdTarget& target, WPARAM wParam, LPARAM lParam);
};

// The base is linked through a function, not a pointer to its table, so a map can be built without
// the base's map existing yet, whichever source file is initialized first. It is null only at the
// root.
struct AFX_MSGMAP {
    const AFX_MSGMAP* (*baseMap)();
    const AFX_MSGMAP_ENTRY* entries;
};

class CCmdTarget {
public:
    CCmdTarget() = default;
    virtual ~CCmdTarget() = default;
    // Not copyable: windows and the framework hold the address of the object, as CDialog does in
    // its window slot, and a copy would not be the one they call.
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;

    // Runs the handler of a command (WM_COMMAND with this number and code);
    // FALSE when no table of this object's classes names it.
    virtual BOOL OnCmdMsg(UINT id, UINT code);

    // Two accessors are needed. The virtual one gives the table of the object's actual class,
    // where a search starts; the static one names the table of one given class, which the base
    // links use. A virtual call there would lead back to the start.
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const { return GetThisMessageMap(); }

protected:
    // The first entry of this object's tables that takes the message.
    const AFX_MSGMAP_ENTRY* FindEntry(UINT message, UINT code, UINT id) const;
};

// Leaves the access level at protected, so members declared after it need their own access label.
#define DECLARE_MESSAGE_MAP()                     \
protected:                                        \
    static const AFX_MSGMAP* GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override;

// Opens a function and an array that stay open until END_MESSAGE_MAP, so only entry macros may
// stand between the two. ThisClass goes unused when the table is empty, as in CWinApp.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                             \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }     \
    const AFX_MSGMAP* theClass::GetThisMessageMap()                                        \
    {                                                                                      \
        using ThisClass [[maybe_unused]] = theClass;                                       \
        using TheBaseClass = baseClass;                                                    \
        static const AFX_MSGMAP_ENTRY entries[] = {
// Adds the zero row that stops FindEntry, then links the base class's table. Without that row the
// search would run past the array.
#define END_MESSAGE_MAP()                                                   \
    {0, 0, 0, nullptr}                                                      \
    }                                                                       \
    ;                                                                       \
    static const AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, entries}; \
    return &map;                                                            \
    }

// Handlers are reached through ThisClass, so the table may name protected methods.
#define ON_CONTROL(code, id, memberFxn)                                                        \
    {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id),                             \
     [](CCmdTarget& target, WPARAM, LPARAM) -> LRESULT {                                       \
         (static_cast<ThisClass&>(target).*(memberFxn))();                                     \
         return 0;                                                                             \
     }},
// Code 0 equals BN_CLICKED: ON_COMMAND(IDOK, ...) becomes the row WM_COMMAND, 0, 1 and also takes
// a click on the button numbered 1.
#define ON_COMMAND(id, memberFxn) ON_CONTROL(0, id, memberFxn)
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_CBN_CLOSEUP(id, memberFxn) ON_CONTROL(CBN_CLOSEUP, id, memberFxn)

// One entry takes every system command, because FindEntry ignores the id here. The handler has to
// tell them apart by wParam and pass on those it does not know.
#define ON_WM_SYSCOMMAND()                                                         \
    {WM_SYSCOMMAND, 0, 0, [](CCmdTarget& target, WPARAM wParam, LPARAM lParam) -> LRESULT { \
         static_cast<ThisClass&>(target).OnSysCommand(static_cast<UINT>(wParam), lParam);  \
         return 0;                                                                         \
     }},
// The handler must begin and end painting, as CPaintDC does, or the area stays invalid and
// WM_PAINT keeps coming.
#define ON_WM_PAINT()                                                      \
    {WM_PAINT, 0, 0, [](CCmdTarget& target, WPARAM, LPARAM) -> LRESULT {   \
         static_cast<ThisClass&>(target).OnPaint();                        \
         return 0;                                                         \
     }},
// The icon handle travels as the message result, which DialogProc returns directly.
#define ON_WM_QUERYDRAGICON()                                                             \
    {WM_QUERYDRAGICON, 0, 0, [](CCmdTarget& target, WPARAM, LPARAM) -> LRESULT {         \
         return reinterpret_cast<LRESULT>(static_cast<ThisClass&>(target).OnQueryDragIcon()); \
     }},
#define ON_WM_HELPINFO()                                                                      \
    {WM_HELP, 0, 0, [](CCmdTarget& target, WPARAM, LPARAM lParam) -> LRESULT {               \
         return static_cast<ThisClass&>(target).OnHelpInfo(reinterpret_cast<HELPINFO*>(lParam)); \
     }},
// All timers of a window share this entry; the handler tells them apart by the id given to
// SetTimer.
#define ON_WM_TIMER()                                                                   \
    {WM_TIMER, 0, 0, [](CCmdTarget& target, WPARAM wParam, LPARAM) -> LRESULT {          \
         static_cast<ThisClass&>(target).OnTimer(static_cast<UINT_PTR>(wParam));          \
         return 0;                                                                       \
     }},
// wParam is the event, and it decides whether lParam points to a structure or is zero.
#define ON_WM_DEVICECHANGE()                                                                    \
    {WM_DEVICECHANGE, 0, 0, [](CCmdTarget& target, WPARAM wParam, LPARAM lParam) -> LRESULT {   \
         return static_cast<ThisClass&>(target).OnDeviceChange(static_cast<UINT>(wParam),        \
                                                               static_cast<DWORD_PTR>(lParam));  \
     }},
