#include "midi_link.h"

#include <afxwin.h>

#include "midi_input.h"
#include "receive_notices.h"
#include "winapi_layout.h"

std::atomic<HMIDIOUT> g_hMidiOut{nullptr};
std::atomic<HMIDIIN> g_hMidiIn{nullptr};
MIDIHDR g_inHeader{};
char g_inBuffer[kInBufferLength]{};
CMidiLink g_midiLink;

namespace {

// Notices of the link have no owner window: the router window stays usable.
void Warn(LPCSTR text, LPCSTR title)
{
    ::MessageBox(nullptr, text, title, MB_ICONWARNING | MB_OK);
}

// The size handed to the services with the header: 64 on the 32-bit build.
constexpr UINT kHeaderSize = sizeof(MIDIHDR);

struct CodeNotice {
    MMRESULT code;
    LPCSTR text;
};

constexpr CodeNotice kInputOpenNotices[] = {
    {MMSYSERR_BADDEVICEID, "The MIDI input is out of range."},
    {MMSYSERR_ALLOCATED, "The MIDI input is already open, please close other applications."},
    {MMSYSERR_NOMEM, "No available memory when opening MIDI."},
    {MMSYSERR_INVALFLAG, "Invalid MIDI input flags whilst opening midi."},
    {MMSYSERR_INVALPARAM,
     "A problem occured opening MIDI, the specified pointer or structure is invalid."},
};

constexpr CodeNotice kInputCloseNotices[] = {
    {MMSYSERR_INVALHANDLE,
     "The specified MIDI input device handle is invalid when closing the midi input."},
    {MMSYSERR_NOMEM,
     "The system is unable to allocate or lock memory when trying to close the midi input."},
    {MIDIERR_STILLPLAYING, "Error due to more midi data in buffer whilst closing midi input."},
};

template <std::size_t N>
LPCSTR NoticeFor(const CodeNotice (&table)[N], MMRESULT code)
{
    for (const CodeNotice& entry : table)
        if (entry.code == code) return entry.text;
    return nullptr;
}

}  // namespace

MMRESULT OpenOutputDevice(UINT deviceNumber)
{
    HMIDIOUT opened = nullptr;
    // A window callback with window 0: the output sends no notifications.
    const MMRESULT result = midiOutOpen(&opened, deviceNumber, 0, 0, CALLBACK_WINDOW);
    if (result == MMSYSERR_NOERROR) g_hMidiOut.store(opened, std::memory_order_release);
    return result;
}

InputOpening OpenAndStartInput(UINT deviceNumber, bool stopOnAnyFailure)
{
    // Receive errors are shown from their own thread; it must exist before
    // the first input event can arrive.
    StartReceiveNoticeThread();

    HMIDIIN opened = nullptr;
    InputOpening outcome;
    outcome.open = midiInOpen(&opened, deviceNumber, reinterpret_cast<DWORD_PTR>(&MidiInputProc), 0,
                              CALLBACK_FUNCTION | MIDI_IO_STATUS);
    g_hMidiIn.store(opened, std::memory_order_release);
    if (NoticeFor(kInputOpenNotices, outcome.open) || (stopOnAnyFailure && outcome.open != MMSYSERR_NOERROR))
        return outcome;
    // Any other result goes on, on the handle the open left (0 when it failed).
    ArmInput(opened);
    outcome.start = midiInStart(opened);
    return outcome;
}

void CMidiLink::OpenOutput(UINT deviceNumber)
{
    const MMRESULT result = OpenOutputDevice(deviceNumber);
    if (result == MMSYSERR_NOERROR) return;
    if (result == MMSYSERR_ALLOCATED) {
        Warn("The MIDI output device is already in use, please close all applications and try again.",
             "Error opening midi Output.");
    } else {
        Warn("There was an unknown error opening the MIDI output Device!",
             "Unknown error opening midi output device");
    }
}

void CMidiLink::OpenInput(UINT deviceNumber)
{
    const InputOpening outcome = OpenAndStartInput(deviceNumber, false);
    if (LPCSTR text = NoticeFor(kInputOpenNotices, outcome.open)) {
        Warn(text, "Error opening MIDI input");
        return;
    }
    if (outcome.start != MMSYSERR_NOERROR)
        ::MessageBox(nullptr, "errors with midiInStart", "errors opening input", MB_OK);
}

// Resets and closes the input; the handle is kept only on a result that has
// a close notice. Returns the close's result.
static MMRESULT ResetAndCloseInput()
{
    const HMIDIIN input = g_hMidiIn.load(std::memory_order_acquire);
    // The reset hands back the queued buffer, without which the close fails.
    midiInReset(input);
    const MMRESULT result = midiInClose(input);
    if (NoticeFor(kInputCloseNotices, result)) return result;
    midiInUnprepareHeader(input, &g_inHeader, kHeaderSize);
    g_hMidiIn.store(nullptr, std::memory_order_release);
    return result;
}

void CMidiLink::CloseInput()
{
    if (LPCSTR text = NoticeFor(kInputCloseNotices, ResetAndCloseInput())) Warn(text, "Error closing MIDI input");
}

bool CloseInputSilently()
{
    ResetAndCloseInput();
    return g_hMidiIn.load(std::memory_order_acquire) == nullptr;
}

void CloseOutput()
{
    // Cleared before the close, so that an input procedure still running
    // stops using the handle being closed.
    const HMIDIOUT output = g_hMidiOut.exchange(nullptr, std::memory_order_acq_rel);
    midiOutClose(output);
}

void ArmInput(HMIDIIN input)
{
    g_inHeader.lpData = g_inBuffer;
    g_inHeader.dwBufferLength = kInBufferLength;
    g_inHeader.dwFlags = 0;
    midiInPrepareHeader(input, &g_inHeader, kHeaderSize);
    midiInAddBuffer(input, &g_inHeader, kHeaderSize);
}

void RunConnectSequence(const CComboBox& outputList, const CComboBox& inputList, const PositionRead& positionRead)
{
    // Output before input: the input procedure may run as soon as the input
    // is open, and it sends to whatever output is open then.
    if (g_hMidiOut.load(std::memory_order_acquire) == nullptr) {
        const int position = outputList.GetCurSel();
        if (positionRead) positionRead(true, position);
        g_midiLink.OpenOutput(static_cast<UINT>(position));
    }
    if (g_hMidiIn.load(std::memory_order_acquire) == nullptr) {
        const int position = inputList.GetCurSel();
        if (positionRead) positionRead(false, position);
        g_midiLink.OpenInput(static_cast<UINT>(position));
    }
}

void RunDisconnectSequence()
{
    if (g_hMidiIn.load(std::memory_order_acquire) != nullptr) g_midiLink.CloseInput();
    // Also when the input failed to close and its procedure may still run.
    CloseOutput();
}
