// The one MIDI connection of the program: at most one open output and one
// open, armed and running input, held in process-wide variables.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <atomic>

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

// As CloseInput, without a notice: false when the input stays open.
bool CloseInputSilently();
// Clears g_hMidiOut, then closes what it held (0 when nothing is open).
void CloseOutput();

// Arming: describes the one receive buffer to an open input and queues it.
void ArmInput(HMIDIIN input);

// The Connect button: opens each direction that is not open yet, at its
// list's current position (a list is read only when its direction is closed).
void RunConnectSequence(const CComboBox& outputList, const CComboBox& inputList);

// The Disconnect button: closes the input first, then the output.
void RunDisconnectSequence();
