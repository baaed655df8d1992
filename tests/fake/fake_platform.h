// A recording fake of the winmm and user32 calls the core makes. Linked into
// the tests instead of the real services: it records every call with its
// arguments, answers scripted results, keeps enough device state to answer
// like the real services otherwise, and lets a test deliver input events to
// the installed input procedure, on any thread.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fake {

// The input procedure as midiInOpen receives it (Windows' own headers name no
// type for it).
using InputProc = void(CALLBACK*)(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

struct Notice {
    HWND owner;
    std::string text;
    std::string title;
    UINT type;
    std::thread::id thread;
};

class Platform {
public:
    static Platform& Get();

    // Back to no devices, no handles, no scripts, an empty log.
    void Reset();

    // Devices the counts and capability queries report. "Name@unit" lists
    // as "Name"; the unit (the whole text without '@') is what a handle
    // stays with: a handle whose unit is missing from a later call is lost
    // for good, as the services report it (midiInStart, midiOutGetID),
    // even once that unit is back.
    void SetDevices(std::vector<std::string> outputs, std::vector<std::string> inputs);
    void FailOutputCaps(UINT deviceNumber);
    void FailInputCaps(UINT deviceNumber);

    // The next results of a call, by the call's name; when they run out the
    // call answers from its device state again.
    void Script(const std::string& call, std::vector<MMRESULT> results);

    // Runs while a notice is "on screen", on the thread that raised it.
    void OnMessageBox(std::function<void(const Notice&)> hook);

    // The call log, one formatted line per call, in order.
    std::vector<std::string> Calls() const;
    void ClearCalls();
    // Forwarding under load would fill the log; the messages sent are still kept.
    void SetLogging(bool on);

    std::vector<Notice> Notices() const;
    // Waits until at least count notices were raised (notices from the MIDI
    // thread are shown by another thread, a little later).
    bool WaitForNotices(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // Messages that reached an open output, in order.
    std::vector<DWORD> Sent() const;
    std::size_t SentCount() const;

    // As the services' thread: hands an event to the input procedure if an
    // input is open (MIM_DATA and its kind only once started). Waits for a
    // reset or close in progress, as the real services do.
    bool Deliver(UINT kind, DWORD_PTR param1, DWORD_PTR param2 = 0);

    InputProc InstalledProc() const;
    const MIDIHDR* LastHeader() const;
    bool OutputOpen() const;
    bool InputOpen() const;

    // Window-side handles for the user32 calls.
    HWND NewWindow();
    HWND NewComboBox();
    std::vector<std::string> Entries(HWND comboBox) const;
    int Selection(HWND comboBox) const;
    // Whether the box answers CB_GETDROPPEDSTATE as dropped down.
    void SetDropped(HWND comboBox, bool dropped);

    // --- the calls, as the extern "C" entry points forward them ---
    UINT OutCount();
    UINT InCount();
    MMRESULT OutCaps(UINT_PTR device, LPMIDIOUTCAPSA caps, UINT size);
    MMRESULT InCaps(UINT_PTR device, LPMIDIINCAPSA caps, UINT size);
    MMRESULT OutOpen(LPHMIDIOUT handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
    MMRESULT OutShortMsg(HMIDIOUT handle, DWORD message);
    MMRESULT OutGetId(HMIDIOUT handle, UINT* device);
    MMRESULT OutReset(HMIDIOUT handle);
    MMRESULT OutClose(HMIDIOUT handle);
    MMRESULT InOpen(LPHMIDIIN handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
    MMRESULT InPrepare(HMIDIIN handle, LPMIDIHDR header, UINT size);
    MMRESULT InUnprepare(HMIDIIN handle, LPMIDIHDR header, UINT size);
    MMRESULT InAddBuffer(HMIDIIN handle, LPMIDIHDR header, UINT size);
    MMRESULT InStart(HMIDIIN handle);
    MMRESULT InStop(HMIDIIN handle);
    MMRESULT InReset(HMIDIIN handle);
    MMRESULT InClose(HMIDIIN handle);
    int ShowMessageBox(HWND owner, LPCSTR text, LPCSTR title, UINT type);
    LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    BOOL Invalidate(HWND window, const RECT* rect, BOOL erase);
    UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
    BOOL KillTimer(HWND window, UINT_PTR id);
    // The timers set and not killed, by window and number, with their periods.
    std::map<std::pair<HWND, UINT_PTR>, UINT> Timers() const;

private:
    struct Input {
        InputProc proc = nullptr;
        DWORD_PTR instance = 0;
        bool started = false;
        LPMIDIHDR queued = nullptr;
    };
    struct ComboBox {
        std::vector<std::string> entries;
        int selection = CB_ERR;
        bool dropped = false;
    };

    MMRESULT Next(const std::string& call, MMRESULT otherwise);
    void Log(std::string line);
    std::string Name(HMIDIOUT handle) const;
    std::string Name(HMIDIIN handle) const;
    std::string Name(HWND window) const;
    void Notify(HMIDIIN handle, const Input& input, UINT kind, DWORD_PTR param1);

    mutable std::mutex mutex_;
    mutable std::condition_variable noticeRaised_;
    // Held shared while an event is delivered, exclusively by reset/close:
    // a close waits for the procedure to return, as on the real services.
    mutable std::shared_mutex delivery_;

    std::vector<std::string> outputs_;  // as listed, "Name" or "Name@unit"
    std::vector<std::string> inputs_;
    std::map<const void*, std::string> units_;  // of each open handle
    std::set<const void*> lost_;              // handles whose unit went away
    std::set<UINT> failingOutputCaps_;
    std::set<UINT> failingInputCaps_;
    std::map<std::string, std::deque<MMRESULT>> scripts_;
    std::function<void(const Notice&)> hook_;
    std::vector<std::string> calls_;
    bool logging_ = true;
    std::vector<Notice> notices_;
    std::vector<DWORD> sent_;

    std::uintptr_t nextHandle_ = 0x1000;
    std::map<HMIDIOUT, UINT> openOutputs_;
    std::map<HMIDIIN, Input> openInputs_;
    std::map<HMIDIOUT, int> outputNumbers_;
    std::map<HMIDIIN, int> inputNumbers_;
    InputProc lastProc_ = nullptr;
    const MIDIHDR* lastHeader_ = nullptr;
    std::map<HWND, std::string> windows_;
    std::map<HWND, ComboBox> comboBoxes_;
    std::map<std::pair<HWND, UINT_PTR>, UINT> timers_;
};

}  // namespace fake
