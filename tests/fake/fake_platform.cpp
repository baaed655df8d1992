/*
 * Plays the winmm and user32 calls in memory, so that a test sets the devices and results, and
 * reads back what the program did. An open hands out a handle and files its state under it; short
 * messages sent to an output are recorded, and Deliver runs an open input's callback on the
 * calling thread. mutex_ guards the state and is released before a callback or hook runs.
 * delivery_ is shared by Deliver and held alone by Reset and by an input's stop, reset and close,
 * which thus wait for deliveries under way. Where both are needed, delivery_ is locked first.
 */
#include "fake_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace fake {

namespace {

std::string Hex(std::uintmax_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%jx", value);
    return text;
}

// The structure's size differs between 32-bit and 64-bit builds; naming it keeps the log lines
// alike on both.
std::string SizeText(UINT size)
{
    return size == sizeof(MIDIHDR) ? "sizeof(MIDIHDR)" : std::to_string(size);
}

// Text is made at once, so a caller can keep the flags as they were before it changes them.
std::string HeaderText(const MIDIHDR* header)
{
    if (header == nullptr) return "null";
    return "hdr{len=" + std::to_string(header->dwBufferLength) + ",flags=" + Hex(header->dwFlags) + "}";
}

// As a driver might: a name that fills the record gets no terminator.
void CopyName(CHAR (&record)[MAXPNAMELEN], const std::string& name)
{
    // A shorter name is ended by the zeros FillCaps wrote first; this copy adds none itself.
    std::memcpy(record, name.data(), std::min(name.size(), sizeof record));
}

// Shared by outputs and inputs. A number past the list is refused before the failing set is looked
// at, and a refused call leaves the caller's record untouched.
template <typename Caps>
MMRESULT FillCaps(const std::vector<std::string>& names, const std::set<UINT>& failing, UINT_PTR device, Caps* caps)
{
    if (device >= names.size()) return MMSYSERR_BADDEVICEID;
    if (failing.count(static_cast<UINT>(device))) return MMSYSERR_NODRIVER;
    std::memset(caps, 0, sizeof *caps);
    const std::string& listed = names[device];
    // "Synth@A" is shown to the program as "Synth"; without an '@' the whole text is the name.
    CopyName(caps->szPname, listed.substr(0, listed.find('@')));
    caps->dwSupport = 0x5A5A5A5A;  // non-zero bytes right after the name
    return MMSYSERR_NOERROR;
}

// Null for a message not listed here; Send then logs its number in hex.
const char* ComboMessageName(UINT message)
{
    switch (message) {
    case CB_ADDSTRING: return "CB_ADDSTRING";
    case CB_GETCOUNT: return "CB_GETCOUNT";
    case CB_GETCURSEL: return "CB_GETCURSEL";
    case CB_INSERTSTRING: return "CB_INSERTSTRING";
    case CB_SETCURSEL: return "CB_SETCURSEL";
    case CB_GETLBTEXT: return "CB_GETLBTEXT";
    case CB_GETLBTEXTLEN: return "CB_GETLBTEXTLEN";
    case CB_RESETCONTENT: return "CB_RESETCONTENT";
    case CB_GETDROPPEDSTATE: return "CB_GETDROPPEDSTATE";
    default: return nullptr;
    }
}

}  // namespace

Platform& Platform::Get()
{
    // Never destroyed: the notice thread may still be showing one at exit.
    static Platform* platform = new Platform;
    return *platform;
}

// Must not be called from an input callback that Deliver runs: it would wait for its own delivery
// to end. nextHandle_ is left to count on, so a handle kept from before the reset does not match a
// new one.
void Platform::Reset()
{
    std::unique_lock gate(delivery_);
    std::lock_guard lock(mutex_);
    outputs_.clear();
    inputs_.clear();
    failingOutputCaps_.clear();
    failingInputCaps_.clear();
    scripts_.clear();
    hook_ = nullptr;
    calls_.clear();
    logging_ = true;
    notices_.clear();
    sent_.clear();
    openOutputs_.clear();
    openInputs_.clear();
    // With these emptied, the next handles are logged as "out1" and "in1" again.
    outputNumbers_.clear();
    inputNumbers_.clear();
    units_.clear();
    lost_.clear();
    lastProc_ = nullptr;
    lastHeader_ = nullptr;
    windows_.clear();
    comboBoxes_.clear();
    timers_.clear();
}

namespace {

// "Synth@A" gives "A", and plain "Synth" stands for itself. Two entries with one unit count as the
// same device, whatever their names.
std::string UnitOf(const std::string& listed)
{
    const std::size_t at = listed.find('@');
    return at == std::string::npos ? listed : listed.substr(at + 1);
}

bool Lists(const std::vector<std::string>& devices, const std::string& unit)
{
    return std::any_of(devices.begin(), devices.end(), [&](const std::string& d) { return UnitOf(d) == unit; });
}

}  // namespace

// Replaces both lists at once and marks open handles whose device has gone. With "Synth@A" open, a
// list holding "Renamed@A" at another place keeps the handle good; one with just "Synth@B" makes
// it lost.
void Platform::SetDevices(std::vector<std::string> outputs, std::vector<std::string> inputs)
{
    std::lock_guard lock(mutex_);
    outputs_ = std::move(outputs);
    inputs_ = std::move(inputs);
    for (const auto& [handle, unit] : units_) {
        // units_ holds outputs and inputs alike, so the handle is looked up among the open outputs
        // to choose the list. The cast serves the lookup alone; nothing is read through the
        // pointer.
        const bool output = openOutputs_.count(static_cast<HMIDIOUT>(const_cast<void*>(handle))) != 0;
        // Listing the unit again does not undo this: the handle stays lost until it is closed or
        // the platform is reset.
        if (!Lists(output ? outputs_ : inputs_, unit)) lost_.insert(handle);
    }
}

void Platform::FailOutputCaps(UINT deviceNumber)
{
    std::lock_guard lock(mutex_);
    // Kept by number, not by device: after SetDevices it applies to whatever then has that number.
    failingOutputCaps_.insert(deviceNumber);
}

void Platform::FailInputCaps(UINT deviceNumber)
{
    std::lock_guard lock(mutex_);
    failingInputCaps_.insert(deviceNumber);
}

// Results are added behind those still waiting and used up one a call. The calls that take them
// are midiOutOpen, midiOutGetID, midiOutClose, midiInOpen, midiInStart and midiInClose.
void Platform::Script(const std::string& call, std::vector<MMRESULT> results)
{
    std::lock_guard lock(mutex_);
    auto& queue = scripts_[call];
    queue.insert(queue.end(), results.begin(), results.end());
}

void Platform::OnMessageBox(std::function<void(const Notice&)> hook)
{
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

// A copy, so the caller can go through it while other threads add calls.
std::vector<std::string> Platform::Calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

void Platform::ClearCalls()
{
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void Platform::SetLogging(bool on)
{
    std::lock_guard lock(mutex_);
    // Stops only the call log, for long runs; sent messages and notices are still recorded.
    logging_ = on;
}

std::vector<Notice> Platform::Notices() const
{
    std::lock_guard lock(mutex_);
    return notices_;
}

bool Platform::WaitForNotices(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // Counts all notices since the last reset, not new ones, so a number already reached returns
    // at once. The lock is let go while waiting, or no notice could be added; a timeout gives
    // false.
    return noticeRaised_.wait_for(lock, timeout, [&] { return notices_.size() >= count; });
}

std::vector<DWORD> Platform::Sent() const
{
    std::lock_guard lock(mutex_);
    return sent_;
}

std::size_t Platform::SentCount() const
{
    std::lock_guard lock(mutex_);
    // Spares a test that polls for progress the copy that Sent makes.
    return sent_.size();
}

// Runs the callback of the first open input on the caller's thread. False means it was not run: no
// input is open, or data came before the start.
bool Platform::Deliver(UINT kind, DWORD_PTR param1, DWORD_PTR param2)
{
    // Held through the callback, so once InStop, InReset or InClose returns, no delivery is still
    // inside it. A callback run from here must not call those three, which would wait for it.
    // Several deliveries may overlap.
    std::shared_lock gate(delivery_);
    HMIDIIN handle = nullptr;
    Input input;
    {
        std::lock_guard lock(mutex_);
        if (openInputs_.empty()) return false;
        handle = openInputs_.begin()->first;
        // Copied out, because the callback runs without mutex_ and may itself send a message,
        // which locks it.
        input = openInputs_.begin()->second;
    }
    // Only short data needs a started input; other kinds, such as MIM_LONGDATA, pass once it is
    // open.
    if ((kind == MIM_DATA || kind == MIM_MOREDATA) && !input.started) return false;
    input.proc(handle, kind, input.instance, param1, param2);
    return true;
}

InputProc Platform::InstalledProc() const
{
    std::lock_guard lock(mutex_);
    // The one passed to the latest midiInOpen, even if that failed or the input has since closed.
    return lastProc_;
}

const MIDIHDR* Platform::LastHeader() const
{
    std::lock_guard lock(mutex_);
    // Points to the program's own header, so it is good only as long as the program keeps that
    // memory.
    return lastHeader_;
}

bool Platform::OutputOpen() const
{
    std::lock_guard lock(mutex_);
    return !openOutputs_.empty();
}

bool Platform::InputOpen() const
{
    std::lock_guard lock(mutex_);
    return !openInputs_.empty();
}

HWND Platform::NewWindow()
{
    std::lock_guard lock(mutex_);
    // One counter serves windows and MIDI handles, so no two share a value.
    const HWND window = reinterpret_cast<HWND>(nextHandle_++);
    // Combo boxes are in windows_ too and take up a number: a window, a combo box and a window
    // become "win1", "combo1" and "win3".
    windows_[window] = "win" + std::to_string(windows_.size() + 1);
    return window;
}

HWND Platform::NewComboBox()
{
    std::lock_guard lock(mutex_);
    const HWND window = reinterpret_cast<HWND>(nextHandle_++);
    windows_[window] = "combo" + std::to_string(comboBoxes_.size() + 1);
    comboBoxes_[window] = {};
    return window;
}

std::vector<std::string> Platform::Entries(HWND comboBox) const
{
    std::lock_guard lock(mutex_);
    // A handle that is no combo box makes at() throw, so a mistaken test fails here and no empty
    // list is made up.
    return comboBoxes_.at(comboBox).entries;
}

void Platform::SetDropped(HWND comboBox, bool dropped)
{
    std::lock_guard lock(mutex_);
    // Set by the test alone; the program sees it through CB_GETDROPPEDSTATE.
    comboBoxes_.at(comboBox).dropped = dropped;
}

int Platform::Selection(HWND comboBox) const
{
    std::lock_guard lock(mutex_);
    return comboBoxes_.at(comboBox).selection;
}

// The caller holds mutex_. A scripted result wins over the one the state calls for; with none
// left, the latter is used. One scripted failure of midiOutOpen thus fails the first open and lets
// the second go by the device list.
MMRESULT Platform::Next(const std::string& call, MMRESULT otherwise)
{
    auto found = scripts_.find(call);
    if (found == scripts_.end() || found->second.empty()) return otherwise;
    const MMRESULT result = found->second.front();
    found->second.pop_front();
    return result;
}

// The caller holds mutex_, which also puts the lines in the order in which the calls took effect.
void Platform::Log(std::string line)
{
    if (logging_) calls_.push_back(std::move(line));
}

// Closing does not take the number away, so a late call on a closed handle still reads "out1". A
// handle never given out is shown in hex.
std::string Platform::Name(HMIDIOUT handle) const
{
    if (handle == nullptr) return "0";
    auto found = outputNumbers_.find(handle);
    return found != outputNumbers_.end() ? "out" + std::to_string(found->second) : Hex(reinterpret_cast<std::uintptr_t>(handle));
}

std::string Platform::Name(HMIDIIN handle) const
{
    if (handle == nullptr) return "0";
    auto found = inputNumbers_.find(handle);
    return found != inputNumbers_.end() ? "in" + std::to_string(found->second) : Hex(reinterpret_cast<std::uintptr_t>(handle));
}

std::string Platform::Name(HWND window) const
{
    if (window == nullptr) return "0";
    auto found = windows_.find(window);
    return found != windows_.end() ? found->second : Hex(reinterpret_cast<std::uintptr_t>(window));
}

// --- winmm ---

UINT Platform::OutCount()
{
    std::lock_guard lock(mutex_);
    Log("midiOutGetNumDevs()");
    return static_cast<UINT>(outputs_.size());
}

UINT Platform::InCount()
{
    std::lock_guard lock(mutex_);
    Log("midiInGetNumDevs()");
    return static_cast<UINT>(inputs_.size());
}

MMRESULT Platform::OutCaps(UINT_PTR device, LPMIDIOUTCAPSA caps, UINT size)
{
    std::lock_guard lock(mutex_);
    const MMRESULT result = FillCaps(outputs_, failingOutputCaps_, device, caps);
    // Has to follow FillCaps, which clears the whole record.
    if (result == MMSYSERR_NOERROR) caps->wTechnology = MOD_MIDIPORT;
    Log("midiOutGetDevCapsA(" + std::to_string(device) + ", " + std::to_string(size) + ") = " + std::to_string(result));
    return result;
}

MMRESULT Platform::InCaps(UINT_PTR device, LPMIDIINCAPSA caps, UINT size)
{
    std::lock_guard lock(mutex_);
    const MMRESULT result = FillCaps(inputs_, failingInputCaps_, device, caps);
    Log("midiInGetDevCapsA(" + std::to_string(device) + ", " + std::to_string(size) + ") = " + std::to_string(result));
    return result;
}

MMRESULT Platform::OutOpen(LPHMIDIOUT handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
{
    std::lock_guard lock(mutex_);
    // The mapper can be opened whenever there is at least one output; other numbers must be in the
    // list.
    const bool exists = device < outputs_.size() || (device == MIDI_MAPPER && !outputs_.empty());
    const MMRESULT result = Next("midiOutOpen", exists ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID);
    *handle = nullptr;
    if (result == MMSYSERR_NOERROR) {
        *handle = reinterpret_cast<HMIDIOUT>(nextHandle_++);
        // The number as asked for, which midiOutGetID gives back later, even if the list has
        // changed since.
        openOutputs_[*handle] = device;
        outputNumbers_[*handle] = static_cast<int>(outputNumbers_.size() + 1);
        // The mapper is tied to the first output and is lost when that one goes.
        const UINT listed = device == MIDI_MAPPER ? 0 : device;
        // A scripted success can open a number that is not listed. Such a handle gets no unit, so
        // SetDevices does not mark it lost.
        if (listed < outputs_.size()) units_[*handle] = UnitOf(outputs_[listed]);
    }
    // Printed as a signed number, so the mapper reads "dev=-1".
    Log("midiOutOpen(dev=" + std::to_string(static_cast<int>(device)) + ", cb=" + Hex(callback) +
        ", inst=" + Hex(instance) + ", flags=" + Hex(flags) + ") = " + std::to_string(result));
    return result;
}

MMRESULT Platform::OutShortMsg(HMIDIOUT handle, DWORD message)
{
    std::lock_guard lock(mutex_);
    // Being open is all that counts: a lost output still takes messages, and midiOutGetID is where
    // the loss shows.
    const MMRESULT result = openOutputs_.count(handle) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
    if (result == MMSYSERR_NOERROR) sent_.push_back(message);
    Log("midiOutShortMsg(" + Name(handle) + ", " + Hex(message) + ") = " + std::to_string(result));
    return result;
}

MMRESULT Platform::OutGetId(HMIDIOUT handle, UINT* device)
{
    std::lock_guard lock(mutex_);
    const auto found = openOutputs_.find(handle);
    // Closed or unknown comes first, then lost. A script can override either.
    const MMRESULT state = found == openOutputs_.end() ? MMRESULT{MMSYSERR_INVALHANDLE}
                           : lost_.count(handle)       ? MMRESULT{MIDIERR_NODEVICE}
                                                       : MMRESULT{MMSYSERR_NOERROR};
    const MMRESULT result = Next("midiOutGetID", state);
    if (result == MMSYSERR_NOERROR && device != nullptr) *device = found->second;
    Log("midiOutGetID(" + Name(handle) + ") = " + std::to_string(result));
    return result;
}

MMRESULT Platform::OutClose(HMIDIOUT handle)
{
    std::lock_guard lock(mutex_);
    const MMRESULT result =
        Next("midiOutClose", openOutputs_.count(handle) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE);
    Log("midiOutClose(" + Name(handle) + ") = " + std::to_string(result));
    // A refused close, scripted or not, leaves the handle open, so the program can try again.
    if (result == MMSYSERR_NOERROR) {
        openOutputs_.erase(handle);
        units_.erase(handle);
        lost_.erase(handle);
    }
    return result;
}

MMRESULT Platform::OutReset(HMIDIOUT handle)
{
    std::lock_guard lock(mutex_);
    // Changes no state; the log line is what a test can look for.
    const MMRESULT result = openOutputs_.count(handle) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
    Log("midiOutReset(" + Name(handle) + ") = " + std::to_string(result));
    return result;
}

MMRESULT Platform::InOpen(LPHMIDIIN handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
{
    Input input;
    {
        std::lock_guard lock(mutex_);
        const MMRESULT result =
            Next("midiInOpen", device < inputs_.size() ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID);
        *handle = nullptr;
        // Noted before the result is looked at, so a failed open also leaves its callback for
        // InstalledProc.
        lastProc_ = reinterpret_cast<InputProc>(callback);
        Log("midiInOpen(dev=" + std::to_string(static_cast<int>(device)) + ", cb=" + (callback ? "proc" : "0") +
            ", inst=" + Hex(instance) + ", flags=" + Hex(flags) + ") = " + std::to_string(result));
        // A failed open leaves the handle null and sends no MIM_OPEN.
        if (result != MMSYSERR_NOERROR) return result;
        *handle = reinterpret_cast<HMIDIIN>(nextHandle_++);
        input.proc = reinterpret_cast<InputProc>(callback);
        input.instance = instance;
        openInputs_[*handle] = input;
        inputNumbers_[*handle] = static_cast<int>(inputNumbers_.size() + 1);
        if (device < inputs_.size()) units_[*handle] = UnitOf(inputs_[device]);
    }
    // Sent on the caller's thread before the open returns, once the handle is on file and mutex_
    // is free, so the callback may already use the handle.
    Notify(*handle, input, MIM_OPEN, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT Platform::InPrepare(HMIDIIN handle, LPMIDIHDR header, UINT size)
{
    std::lock_guard lock(mutex_);
    // Kept even if the call then fails.
    lastHeader_ = header;
    // Taken before the flags change, so the log shows the header as the program passed it.
    const std::string before = HeaderText(header);
    MMRESULT result = openInputs_.count(handle) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
    // The handle is judged first: a bad header on a closed handle still gives
    // MMSYSERR_INVALHANDLE.
    if (result == MMSYSERR_NOERROR && (header == nullptr || size < sizeof(MIDIHDR))) result = MMSYSERR_INVALPARAM;
    if (result == MMSYSERR_NOERROR) header->dwFlags |= MHDR_PREPARED;
    Log("midiInPrepareHeader(" + Name(handle) + ", " + before + ", " + SizeText(size) + ") = " + std::to_string(result));
    return result;
}

MMRESULT Platform::InUnprepare(HMIDIIN handle, LPMIDIHDR header, UINT size)
{
    std::lock_guard lock(mutex_);
    MMRESULT result = openInputs_.count(handle) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
    // A buffer still queued must come back through InReset first, which clears MHDR_INQUEUE.
    if (result == MMSYSERR_NOERROR && (header->dwFlags & MHDR_INQUEUE)) result = MIDIERR_STILLPLAYING;
    if (result == MMSYSERR_NOERROR) header->dwFlags &= ~MHDR_PREPARED;
    // Here the flags are logged after the change: a success shows them without MHDR_PREPARED, a
    // refusal as they were.
    Log("midiInUnprepareHeader(" + Name(handle) + ", " + HeaderText(header) + ", " + SizeText(size) +
        ") = " + std::to_string(result));
    return result;
}

MMRESULT Platform::InAddBuffer(HMIDIIN handle, LPMIDIHDR header, UINT size)
{
    std::lock_guard lock(mutex_);
    const std::string before = HeaderText(header);
    auto found = openInputs_.find(handle);
    MMRESULT result = found != openInputs_.end() ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
    // Preparing has to come first, and a header that was unprepared must be prepared again.
    if (result == MMSYSERR_NOERROR && !(header->dwFlags & MHDR_PREPARED)) result = MIDIERR_UNPREPARED;
    if (result == MMSYSERR_NOERROR) {
        // The header goes from done to waiting and stays prepared: flags 0x3 become 0xa.
        header->dwFlags = (header->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
        header->dwBytesRecorded = 0;
        // InReset gives this header back, and InClose refuses while it is set.
        found->second.queued = header;
    }
    Log("midiInAddBuffer(" + Name(handle) + ", " + before + ", " + SizeText(size) + ") = " + std::to_string(result));
    return result;
}

MMRESULT Platform::InStart(HMIDIIN handle)
{
    std::lock_guard lock(mutex_);
    auto found = openInputs_.find(handle);
    // Starting is where an input lost since its opening is noticed.
    const MMRESULT state = found == openInputs_.end() ? MMRESULT{MMSYSERR_INVALHANDLE}
                           : lost_.count(handle)      ? MMRESULT{MIDIERR_NODEVICE}
                                                      : MMRESULT{MMSYSERR_NOERROR};
    const MMRESULT result = Next("midiInStart", state);
    // The second test is for a scripted success on a handle that is not open, where there is
    // nothing to start.
    if (result == MMSYSERR_NOERROR && found != openInputs_.end()) found->second.started = true;
    Log("midiInStart(" + Name(handle) + ") = " + std::to_string(result));
    return result;
}

MMRESULT Platform::InStop(HMIDIIN handle)
{
    // Waits for callbacks under way, so no short data arrives once this has returned.
    std::unique_lock gate(delivery_);
    std::lock_guard lock(mutex_);
    auto found = openInputs_.find(handle);
    const MMRESULT result = found != openInputs_.end() ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
    // The queued buffer stays where it is; InReset is what returns it.
    if (result == MMSYSERR_NOERROR) found->second.started = false;
    Log("midiInStop(" + Name(handle) + ") = " + std::to_string(result));
    return result;
}

// Stops the input and gives back its buffer, as must happen before InUnprepare and InClose succeed
// with one queued. delivery_ stays locked through the callback, which therefore must not stop,
// reset or close an input.
MMRESULT Platform::InReset(HMIDIIN handle)
{
    std::unique_lock gate(delivery_);
    Input input;
    LPMIDIHDR returned = nullptr;
    MMRESULT result;
    {
        std::lock_guard lock(mutex_);
        auto found = openInputs_.find(handle);
        result = found != openInputs_.end() ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
        if (result == MMSYSERR_NOERROR) {
            found->second.started = false;
            // Emptied before the callback runs: if that queues the buffer again, the new entry
            // stands, and a close is then refused.
            returned = std::exchange(found->second.queued, nullptr);
            // The reverse of InAddBuffer: 0xa becomes 0x3, so the header is done, still prepared
            // and free to be unprepared.
            if (returned) returned->dwFlags = (returned->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
            input = found->second;
        }
        Log("midiInReset(" + Name(handle) + ") = " + std::to_string(result));
    }
    // The reset hands the queued buffer back, empty, as the services do.
    if (returned) Notify(handle, input, MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(returned));
    return result;
}

MMRESULT Platform::InClose(HMIDIIN handle)
{
    std::unique_lock gate(delivery_);
    Input input;
    MMRESULT result;
    {
        std::lock_guard lock(mutex_);
        auto found = openInputs_.find(handle);
        MMRESULT otherwise = MMSYSERR_INVALHANDLE;
        // A buffer still queued refuses the close, so the program has to reset first.
        if (found != openInputs_.end()) otherwise = found->second.queued ? MIDIERR_STILLPLAYING : MMSYSERR_NOERROR;
        result = Next("midiInClose", otherwise);
        Log("midiInClose(" + Name(handle) + ") = " + std::to_string(result));
        // A refused close leaves the input open and sends no MIM_CLOSE. The second test covers a
        // scripted success on a handle that is not open.
        if (result != MMSYSERR_NOERROR || found == openInputs_.end()) return result;
        // Copied before the entry goes, since the callback is still needed for MIM_CLOSE.
        input = found->second;
        openInputs_.erase(found);
        units_.erase(handle);
        lost_.erase(handle);
    }
    // By now InputOpen no longer counts this input, and as delivery_ is still held, no delivery
    // can run beside this last callback.
    Notify(handle, input, MIM_CLOSE, 0);
    return result;
}

// To be called without mutex_, as the callback may call back into the platform. An input opened
// with no callback is passed over.
void Platform::Notify(HMIDIIN handle, const Input& input, UINT kind, DWORD_PTR param1)
{
    if (input.proc) input.proc(handle, kind, input.instance, param1, 0);
}

// --- user32 ---

int Platform::ShowMessageBox(HWND owner, LPCSTR text, LPCSTR title, UINT type)
{
    // The thread is noted too, so a test can tell whether a notice came from the window's thread.
    Notice notice{owner, text ? text : "", title ? title : "", type, std::this_thread::get_id()};
    std::function<void(const Notice&)> hook;
    {
        std::lock_guard lock(mutex_);
        Log("MessageBox(" + Name(owner) + ", \"" + notice.title + "\", " + Hex(type) + ")");
        notices_.push_back(notice);
        // Copied so that it runs without mutex_: it may block or call the platform, and
        // OnMessageBox can replace it meanwhile.
        hook = hook_;
    }
    // Comes before the hook, so WaitForNotices wakes even while the hook keeps the box open.
    noticeRaised_.notify_all();
    if (hook) hook(notice);
    return IDOK;
}

// Logs the message, then acts on it if the window is a combo box. The whole call runs under
// mutex_, so each message is handled in one piece.
LRESULT Platform::Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard lock(mutex_);
    auto found = comboBoxes_.find(window);
    const char* name = ComboMessageName(message);
    std::string line = "SendMessage(" + Name(window) + ", " + (name ? name : Hex(message)) + ", " +
                       std::to_string(static_cast<int>(wParam));
    // Only these two have lParam read as text for the log; for CB_GETLBTEXT it is a buffer the
    // program has yet to get filled.
    if (message == CB_INSERTSTRING || message == CB_ADDSTRING)
        line += ", \"" + std::string(reinterpret_cast<const char*>(lParam)) + "\"";
    Log(line + ")");
    // Other windows take messages too, and answer 0 once the call is logged.
    if (found == comboBoxes_.end()) return 0;

    ComboBox& box = found->second;
    const int count = static_cast<int>(box.entries.size());
    const int index = static_cast<int>(wParam);
    switch (message) {
    case CB_INSERTSTRING: {
        // With two entries, -1 and 2 both append, 0 goes in front, and 3 gives CB_ERR.
        const int at = index == -1 ? count : index;
        if (at < 0 || at > count) return CB_ERR;
        box.entries.insert(box.entries.begin() + at, reinterpret_cast<const char*>(lParam));
        return at;
    }
    case CB_ADDSTRING:
        box.entries.emplace_back(reinterpret_cast<const char*>(lParam));
        // Counted before the entry was added, so it is the new entry's index: 2 when there were
        // two.
        return count;
    case CB_SETCURSEL:
        // An index out of range, -1 included, clears the selection and returns CB_ERR.
        box.selection = index >= 0 && index < count ? index : CB_ERR;
        return box.selection;
    case CB_GETCURSEL:
        return box.selection;
    case CB_GETCOUNT:
        return count;
    case CB_GETLBTEXTLEN:
        return index >= 0 && index < count ? static_cast<LRESULT>(box.entries[index].size()) : CB_ERR;
    case CB_GETLBTEXT:
        if (index < 0 || index >= count) return CB_ERR;
        // Writes the terminator too, so the buffer needs one byte more than CB_GETLBTEXTLEN says:
        // "Synth" is 5 long and takes 6.
        std::strcpy(reinterpret_cast<char*>(lParam), box.entries[index].c_str());
        return static_cast<LRESULT>(box.entries[index].size());
    case CB_RESETCONTENT:
        box.entries.clear();
        // Without this the selection would point at an entry no longer there.
        box.selection = CB_ERR;
        return CB_OKAY;
    case CB_GETDROPPEDSTATE:
        return box.dropped ? TRUE : FALSE;
    default:
        return 0;
    }
}

BOOL Platform::Invalidate(HWND window, const RECT* rect, BOOL erase)
{
    std::lock_guard lock(mutex_);
    Log("InvalidateRect(" + Name(window) + ", " + (rect ? "rect" : "null") + ", " + (erase ? "TRUE" : "FALSE") + ")");
    return TRUE;
}

UINT_PTR Platform::SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    std::lock_guard lock(mutex_);
    Log("SetTimer(" + Name(window) + ", " + std::to_string(id) + ", " + std::to_string(elapse) + ", " +
        (proc ? "proc" : "0") + ")");
    // Setting the same id on the same window again replaces the time. The timer is only noted:
    // nothing here counts it down or calls proc.
    timers_[{window, id}] = elapse;
    return id;
}

BOOL Platform::KillTimer(HWND window, UINT_PTR id)
{
    std::lock_guard lock(mutex_);
    Log("KillTimer(" + Name(window) + ", " + std::to_string(id) + ")");
    // TRUE only if that timer was set, so a second kill gives FALSE.
    return timers_.erase({window, id}) != 0 ? TRUE : FALSE;
}

std::map<std::pair<HWND, UINT_PTR>, UINT> Platform::Timers() const
{
    std::lock_guard lock(mutex_);
    return timers_;
}

}  // namespace fake
