// The winmm calls as a table: each row is a call with its arguments, the
// code it must give and the state it must leave. Rows run in order; the
// state carries from one to the next. Each MIDI system runs the same table
// with its own test clients: an output shown as "mon:in" and an input shown
// as "src:out" that sends messages steadily.
#include "winmm_contract.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "result_names.h"
#include "wait_until.h"

namespace {

using Events = std::vector<std::pair<UINT, DWORD_PTR>>;
// What the input callback got, from the MIDI thread; rows read a copy.
std::mutex g_eventsMutex;
// Pairs of message kind and param1 in the order they arrived, so back() is the newest. The list is
// shared by the whole process and grows until a run of the table clears it.
Events g_events;

// Returns a copy, so a row can search it without holding the lock the callback needs, and
// callbacks that come later do not change what the row is looking at.
Events Received()
{
    std::lock_guard lock(g_eventsMutex);
    return g_events;
}

}  // namespace

// Only the kind and param1 are kept. For MIM_DATA param1 is the packed message; for MIM_LONGDATA
// it is the address of the returned header, which the reset row compares with its own.
void CALLBACK contract::RecordInput(HMIDIIN, UINT kind, DWORD_PTR, DWORD_PTR param1, DWORD_PTR)
{
    std::lock_guard lock(g_eventsMutex);
    g_events.emplace_back(kind, param1);
}

namespace {

using contract::RecordInput;

// Everything the rows hand on to one another. Closing does not clear out or in: the closed value
// is copied to closedOut or closedIn, and a handle equal to its closed copy counts as no longer
// open.
struct World {
    // -1 is also what Find returns for a missing client. The two list rows fail on it, so later
    // rows can cast these numbers to UINT.
    int monitor = -1;  // device numbers of the test clients
    int source = -1;
    UINT outputs = 0;
    UINT inputs = 0;
    HMIDIOUT out = nullptr;
    HMIDIOUT other = nullptr;
    HMIDIIN in = nullptr;
    HMIDIIN otherIn = nullptr;
    HMIDIOUT closedOut = nullptr;
    HMIDIIN closedIn = nullptr;
    // Starts far from a low device number, so a midiOutGetID that reports success without writing
    // does not match the monitor by chance.
    UINT outputNumber = 0xFFFF;
    // Kept here beside the header because the queued header points at it: both must outlive the
    // time from adding the buffer to the reset.
    char data[21] = {};
    MIDIHDR header{};
};

// The call may change the World, the state check may only read it. The check runs only once the
// code has matched; a row without one is judged by its code alone.
struct Row {
    const char* what;
    std::function<MMRESULT(World&)> call;
    MMRESULT expected;
    std::function<bool(const World&)> state = [](const World&) { return true; };
};

// Gives the number of the first device whose name matches exactly, or -1. Caps and Query must
// belong together, as MIDIOUTCAPSA and midiOutGetDevCapsA do. A device whose query fails is passed
// over.
template <typename Caps, typename Query>
int Find(UINT count, Query query, const char* name)
{
    for (UINT n = 0; n < count; ++n) {
        Caps caps{};
        if (query(n, &caps, sizeof caps) == MMSYSERR_NOERROR && std::strcmp(caps.szPname, name) == 0)
            return static_cast<int>(n);
    }
    return -1;
}

template <typename Caps, typename Query>
bool ListsOurOwnPorts(UINT count, Query query)
{
    for (UINT n = 0; n < count; ++n) {
        Caps caps{};
        // Compares just the 11 characters of the prefix, so a name such as "midi-router:out"
        // counts as ours too.
        if (query(n, &caps, sizeof caps) == MMSYSERR_NOERROR && std::strncmp(caps.szPname, "midi-router", 11) == 0)
            return true;
    }
    return false;
}

// Looks at everything recorded since the list was last cleared, not only at what is new. Each call
// takes a fresh copy, which lets WaitUntil poll it.
bool Got(UINT kind)
{
    for (const auto& event : Received())
        if (event.first == kind) return true;
    return false;
}

// A row that checks a fact rather than one call's code.
MMRESULT Holds(bool fact)
{
    // No row expects MMSYSERR_ERROR, so a false fact fails its row.
    return fact ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

// Packed with the status in the lowest byte: 0x90, then the data bytes 0x3C and 0x64. The row that
// sends 0x00803C90 changes only the last data byte, to 0x80, which has its top bit set and must be
// refused.
constexpr DWORD kNoteOn = 0x00643C90;
constexpr UINT kHeaderSize = sizeof(MIDIHDR);

// A new row has to fit the state at its place: the device numbers come from the first two rows,
// and the input rows depend on exactly which events have been recorded so far.
const std::vector<Row> kRows = {
    // Device lists
    {"the output count lists the monitor",
     [](World& w) {
         // The count doubles as the first number past the end: with 3 outputs the valid numbers
         // are 0 to 2, and the later rows pass 3 to get MMSYSERR_BADDEVICEID.
         w.outputs = midiOutGetNumDevs();
         w.monitor = Find<MIDIOUTCAPSA>(w.outputs, midiOutGetDevCapsA, "mon:in");
         return Holds(w.monitor >= 0);
     },
     MMSYSERR_NOERROR},
    {"the input count lists the source",
     [](World& w) {
         w.inputs = midiInGetNumDevs();
         w.source = Find<MIDIINCAPSA>(w.inputs, midiInGetDevCapsA, "src:out");
         return Holds(w.source >= 0);
     },
     MMSYSERR_NOERROR},
    {"output caps past the count",
     [](World& w) { MIDIOUTCAPSA caps; return midiOutGetDevCapsA(w.outputs, &caps, sizeof caps); },
     MMSYSERR_BADDEVICEID},
    {"input caps past the count",
     [](World& w) { MIDIINCAPSA caps; return midiInGetDevCapsA(w.inputs, &caps, sizeof caps); }, MMSYSERR_BADDEVICEID},
    {"caps without a record", [](World&) { return midiOutGetDevCapsA(0, nullptr, sizeof(MIDIOUTCAPSA)); },
     MMSYSERR_INVALPARAM},
    {"the mapper's caps name the first output",
     [](World&) {
         MIDIOUTCAPSA mapper{}, first{};
         const MMRESULT result = midiOutGetDevCapsA(MIDI_MAPPER, &mapper, sizeof mapper);
         midiOutGetDevCapsA(0, &first, sizeof first);
         return Holds(result == MMSYSERR_NOERROR && std::strcmp(mapper.szPname, first.szPname) == 0 &&
                      mapper.wTechnology == MOD_MAPPER);
     },
     MMSYSERR_NOERROR},

    // Outputs
    {"open an output without a handle", [](World& w) { return midiOutOpen(nullptr, w.monitor, 0, 0, CALLBACK_NULL); },
     MMSYSERR_INVALPARAM},
    {"open an output past the count", [](World& w) { return midiOutOpen(&w.out, w.outputs, 0, 0, CALLBACK_WINDOW); },
     MMSYSERR_BADDEVICEID, [](const World& w) { return w.out == nullptr; }},
    {"open an output with unknown flags", [](World& w) { return midiOutOpen(&w.out, w.monitor, 0, 0, 0x00000001); },
     MMSYSERR_INVALFLAG, [](const World& w) { return w.out == nullptr; }},
    {"open an output that notifies a window",
     [](World& w) { return midiOutOpen(&w.out, w.monitor, 0x1234, 0, CALLBACK_WINDOW); }, MMSYSERR_NOTSUPPORTED,
     [](const World& w) { return w.out == nullptr; }},
    {"open the monitor as the core does",
     [](World& w) { return midiOutOpen(&w.out, w.monitor, 0, 0, CALLBACK_WINDOW); }, MMSYSERR_NOERROR,
     [](const World& w) { return w.out != nullptr; }},
    {"open it a second time", [](World& w) { return midiOutOpen(&w.other, w.monitor, 0, 0, CALLBACK_NULL); },
     MMSYSERR_ALLOCATED, [](const World& w) { return w.other == nullptr; }},
    {"send a note", [](World& w) { return midiOutShortMsg(w.out, kNoteOn); }, MMSYSERR_NOERROR},
    {"ask the output's device number", [](World& w) { return midiOutGetID(w.out, &w.outputNumber); },
     MMSYSERR_NOERROR, [](const World& w) { return static_cast<int>(w.outputNumber) == w.monitor; }},
    {"ask it with nowhere to put it", [](World& w) { return midiOutGetID(w.out, nullptr); }, MMSYSERR_INVALPARAM},
    {"send a clock byte", [](World& w) { return midiOutShortMsg(w.out, 0xF8); }, MMSYSERR_NOERROR},
    {"send a data byte as the status", [](World& w) { return midiOutShortMsg(w.out, 0x3C); }, MMSYSERR_INVALPARAM},
    {"send a SysEx status", [](World& w) { return midiOutShortMsg(w.out, 0xF0); }, MMSYSERR_INVALPARAM},
    {"send a data byte with its top bit set", [](World& w) { return midiOutShortMsg(w.out, 0x00803C90); },
     MMSYSERR_INVALPARAM},
    {"reset the output", [](World& w) { return midiOutReset(w.out); }, MMSYSERR_NOERROR},
    {"close the output",
     [](World& w) {
         // Saved before the close so that later rows can show the old value is refused, even after
         // another output has been opened.
         w.closedOut = w.out;
         return midiOutClose(w.out);
     },
     MMSYSERR_NOERROR},
    {"close it again", [](World& w) { return midiOutClose(w.closedOut); }, MMSYSERR_INVALHANDLE},
    {"send on the closed handle", [](World& w) { return midiOutShortMsg(w.closedOut, kNoteOn); }, MMSYSERR_INVALHANDLE},
    {"ask the closed handle's device number", [](World& w) { return midiOutGetID(w.closedOut, &w.outputNumber); },
     MMSYSERR_INVALHANDLE},
    {"close handle 0", [](World&) { return midiOutClose(nullptr); }, MMSYSERR_INVALHANDLE},
    {"open the mapper: the first output",
     [](World& w) {
         // The closed value is still in w.out. Clearing it means the state check sees only what
         // this open wrote.
         w.out = nullptr;
         return midiOutOpen(&w.out, MIDI_MAPPER, 0, 0, CALLBACK_WINDOW);
     },
     MMSYSERR_NOERROR, [](const World& w) { return w.out != nullptr && w.out != w.closedOut; }},
    {"the closed handle stays refused after a new open", [](World& w) { return midiOutShortMsg(w.closedOut, kNoteOn); },
     MMSYSERR_INVALHANDLE},

    // Inputs
    {"open input -1: inputs have no mapper",
     [](World& w) { return midiInOpen(&w.in, MIDI_MAPPER, reinterpret_cast<DWORD_PTR>(RecordInput), 0, CALLBACK_FUNCTION); },
     MMSYSERR_BADDEVICEID, [](const World& w) { return w.in == nullptr; }},
    {"open an input past the count",
     [](World& w) { return midiInOpen(&w.in, w.inputs, reinterpret_cast<DWORD_PTR>(RecordInput), 0, CALLBACK_FUNCTION); },
     MMSYSERR_BADDEVICEID},
    {"open an input with a function callback of 0",
     [](World& w) { return midiInOpen(&w.in, w.source, 0, 0, CALLBACK_FUNCTION); }, MMSYSERR_INVALPARAM},
    {"open the source as the core does",
     [](World& w) {
         return midiInOpen(&w.in, w.source, reinterpret_cast<DWORD_PTR>(RecordInput), 0, CALLBACK_FUNCTION | MIDI_IO_STATUS);
     },
     MMSYSERR_NOERROR,
     [](const World& w) {
         // Exactly one event shows three things: MIM_OPEN was recorded before the open returned,
         // the refused opens above called nothing back, and the steady source delivers nothing
         // before the start.
         const Events events = Received();
         return w.in != nullptr && events.size() == 1 && events[0].first == MIM_OPEN;
     }},
    {"open it a second time",
     [](World& w) {
         // Opens into a handle of its own, so the refused call cannot disturb w.in, which the rows
         // below still use.
         return midiInOpen(&w.otherIn, w.source, reinterpret_cast<DWORD_PTR>(RecordInput), 0, CALLBACK_FUNCTION);
     },
     MMSYSERR_ALLOCATED, [](const World& w) { return w.otherIn == nullptr; }},
    {"our own ports are in neither list",
     [](World& w) {
         // Asked while this process holds both an output and an input open.
         const bool ours = ListsOurOwnPorts<MIDIOUTCAPSA>(midiOutGetNumDevs(), midiOutGetDevCapsA) ||
                           ListsOurOwnPorts<MIDIINCAPSA>(midiInGetNumDevs(), midiInGetDevCapsA);
         // Count again so that the numbers in w stay what they were.
         w.outputs = midiOutGetNumDevs();
         w.inputs = midiInGetNumDevs();
         return Holds(!ours);
     },
     MMSYSERR_NOERROR},
    {"prepare with a short header size", [](World& w) { return midiInPrepareHeader(w.in, &w.header, 48); },
     MMSYSERR_INVALPARAM},
    {"add a buffer not prepared",
     [](World& w) {
         w.header.lpData = w.data;
         w.header.dwBufferLength = sizeof w.data;
         // With no MHDR_PREPARED flag the add must be refused. The next rows prepare and queue
         // this same header.
         w.header.dwFlags = 0;
         return midiInAddBuffer(w.in, &w.header, kHeaderSize);
     },
     MIDIERR_UNPREPARED},
    {"prepare", [](World& w) { return midiInPrepareHeader(w.in, &w.header, kHeaderSize); }, MMSYSERR_NOERROR,
     [](const World& w) { return w.header.dwFlags == MHDR_PREPARED; }},
    {"add the buffer", [](World& w) { return midiInAddBuffer(w.in, &w.header, kHeaderSize); }, MMSYSERR_NOERROR,
     [](const World& w) { return w.header.dwFlags == (MHDR_PREPARED | MHDR_INQUEUE); }},
    {"add it again while queued", [](World& w) { return midiInAddBuffer(w.in, &w.header, kHeaderSize); },
     MIDIERR_STILLPLAYING},
    {"unprepare it while queued", [](World& w) { return midiInUnprepareHeader(w.in, &w.header, kHeaderSize); },
     MIDIERR_STILLPLAYING},
    {"close with the buffer queued", [](World& w) { return midiInClose(w.in); }, MIDIERR_STILLPLAYING},
    {"start", [](World& w) { return midiInStart(w.in); }, MMSYSERR_NOERROR},
    {"the source's messages arrive as MIM_DATA",
     [](World&) { return Holds(testwait::WaitUntil([] { return Got(MIM_DATA); })); },
     MMSYSERR_NOERROR},
    {"reset hands the buffer back",
     [](World& w) { return midiInReset(w.in); }, MMSYSERR_NOERROR,
     [](const World& w) {
         // The flags go from prepared and queued to prepared and done. MIM_DATA may come before
         // the MIM_LONGDATA but not after it, since the returned buffer must be the last event.
         const Events events = Received();
         return w.header.dwFlags == (MHDR_PREPARED | MHDR_DONE) && !events.empty() &&
                events.back().first == MIM_LONGDATA && events.back().second == reinterpret_cast<DWORD_PTR>(&w.header);
     }},
    {"close",
     [](World& w) {
         w.closedIn = w.in;
         return midiInClose(w.in);
     },
     MMSYSERR_NOERROR,
     [](const World&) {
         // MIM_CLOSE must already be recorded when midiInClose returns, with no message after it.
         const Events events = Received();
         return !events.empty() && events.back().first == MIM_CLOSE;
     }},
    {"unprepare on the closed handle", [](World& w) { return midiInUnprepareHeader(w.closedIn, &w.header, kHeaderSize); },
     MMSYSERR_INVALHANDLE},
    {"start the closed handle", [](World& w) { return midiInStart(w.closedIn); }, MMSYSERR_INVALHANDLE},
    {"reset the closed handle", [](World& w) { return midiInReset(w.closedIn); }, MMSYSERR_INVALHANDLE},
    {"close it again", [](World& w) { return midiInClose(w.closedIn); }, MMSYSERR_INVALHANDLE},
    {"close the output", [](World& w) { return midiOutClose(w.out); }, MMSYSERR_NOERROR},
};

}  // namespace

namespace contract {

// The test clients must be there before the call, as the first rows look for them once and do not
// wait. A failed ASSERT returns from this function only, so the calling test goes on after it.
void ExpectEveryCallGivesTheDocumentedCodeAndState()
{
    {
        std::lock_guard lock(g_eventsMutex);
        // Events from an earlier run or open would break the check for a single MIM_OPEN and let
        // the wait for MIM_DATA end at once.
        g_events.clear();
    }
    // Each row builds on the state the rows before it left: the table stops
    // at the first row that fails, so that it is the one reported.
    World world;
    // Whatever a failed row left open is closed, so that it does not
    // become the next test's failure.
    struct CloseLeftOpen {
        // The guard is declared after the World, so it is destroyed first, while the handles,
        // header and buffer still exist.
        World& w;
        bool done = false;
        ~CloseLeftOpen()
        {
            // Needed after a full run: the last row closes w.out without copying it to closedOut,
            // so the test below would take it for open and close it twice.
            if (done) return;
            if (w.in != nullptr && w.in != w.closedIn) {
                // The reset comes first because a queued buffer makes both unprepare and close
                // answer MIDIERR_STILLPLAYING. The results are ignored, as the failed row may have
                // come before the header was prepared.
                midiInReset(w.in);
                midiInUnprepareHeader(w.in, &w.header, kHeaderSize);
                midiInClose(w.in);
            }
            if (w.out != nullptr && w.out != w.closedOut) midiOutClose(w.out);
        }
    } closeLeftOpen{world};
    for (const Row& row : kRows) {
        const MMRESULT result = row.call(world);
        // The code is checked before the state, so a wrong code is reported by name. Either
        // failure leaves the function here and runs the guard.
        ASSERT_EQ(result, row.expected) << row.what << ": got " << winmm::ResultName(result) << ", want "
                                        << winmm::ResultName(row.expected);
        ASSERT_TRUE(row.state(world)) << row.what << ": state";
    }
    closeLeftOpen.done = true;
}

}  // namespace contract
