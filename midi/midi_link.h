// The one MIDI connection of the program: at most one open output and one
// open, armed and running input, held in process-wide variables.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <functional>

class CComboBox;

// Read by the MIDI thread for every message while the window thread opens and
// closes: atomic, one machine word, no lock. 0 means nothing is open.
extern std::atomic<HMIDIOUT> g_hMidiOut;
extern std::atomic<HMIDIIN> g_hMidiIn;
static_assert(std::atomic<HMIDIOUT>::is_always_lock_free);
static_assert(std::atomic<HMIDIIN>::is_always_lock_free);

// The one receive buffer and the header that describes it to the services.
inline constexpr DWORD kInBufferLength = 21;
extern MIDIHDR g_inHeader;
extern char g_inBuffer[kInBufferLength];

class CMidiLink {
public:
    // Opens the output; a failure is reported with a notice.
    void OpenOutput(UINT deviceNumber);
    // Opens, arms and starts the input; a failure is reported with a notice.
    void OpenInput(UINT deviceNumber);
    // Stops and closes the input; a failure is reported with a notice.
    void CloseInput();
};

extern CMidiLink g_midiLink;

// The steps of Connect and of a link's return, without their notices.
// Opens the output; its handle is stored when the open succeeds.
MMRESULT OpenOutputDevice(UINT deviceNumber);
// Opens the input (its handle stored as the open left it), then arms and
// starts it unless the open failed with a code that has a notice, or with
// any code when `stopOnAnyFailure`.
struct InputOpening {
    MMRESULT open = MMSYSERR_NOERROR;
    MMRESULT start = MMSYSERR_NOERROR;  // stays 0 when the start was not tried
};
InputOpening OpenAndStartInput(UINT deviceNumber, bool stopOnAnyFailure);

// As CloseInput, without a notice: false when the input stays open.
bool CloseInputSilently();
// Clears g_hMidiOut, then closes what it held (0 when nothing is open).
void CloseOutput();

// Arming: describes the one receive buffer to an open input and queues it.
void ArmInput(HMIDIIN input);

// The Connect button: opens each direction that is not open yet, at its
// list's current position (a list is read only when its direction is closed).
// `positionRead`, when given, hears each position read, before that device
// opens: a notice of the other direction may let the lists change meanwhile.
using PositionRead = std::function<void(bool output, int position)>;
void RunConnectSequence(const CComboBox& outputList, const CComboBox& inputList,
                        const PositionRead& positionRead = {});

// The Disconnect button: closes the input first, then the output.
void RunDisconnectSequence();
