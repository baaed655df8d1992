// The multimedia MIDI services subset the program uses, declared for the
// Linux build from the public API documentation, with the documented values.
#pragma once

#include "windef.h"

extern "C" {

using MMRESULT = UINT;
using MMVERSION = UINT;

// Both handle types must stay one machine word and comparable with nullptr: they are held in
// atomics asserted lock-free, and null means nothing is open.
DECLARE_HANDLE(HMIDIIN);
DECLARE_HANDLE(HMIDIOUT);
using LPHMIDIIN = HMIDIIN*;
using LPHMIDIOUT = HMIDIOUT*;

// Result codes
#define MMSYSERR_BASE 0
// Being zero, this is also what an InputOpening starts with, so a start that was not tried reads
// as no error.
#define MMSYSERR_NOERROR 0
#define MMSYSERR_ERROR 1
#define MMSYSERR_BADDEVICEID 2
#define MMSYSERR_NOTENABLED 3
#define MMSYSERR_ALLOCATED 4
#define MMSYSERR_INVALHANDLE 5
#define MMSYSERR_NODRIVER 6
#define MMSYSERR_NOMEM 7
#define MMSYSERR_NOTSUPPORTED 8
#define MMSYSERR_BADERRNUM 9
#define MMSYSERR_INVALFLAG 10
#define MMSYSERR_INVALPARAM 11
#define MMSYSERR_HANDLEBUSY 12
#define MMSYSERR_INVALIDALIAS 13
#define MMSYSERR_LASTERROR 21

// MIDI codes start well above the general ones, which end at 21, so one MMRESULT can be looked up
// in a table that mixes both, as the input close notices do.
#define MIDIERR_BASE 64
#define MIDIERR_UNPREPARED 64
#define MIDIERR_STILLPLAYING 65
#define MIDIERR_NOMAP 66
#define MIDIERR_NOTREADY 67
#define MIDIERR_NODEVICE 68
#define MIDIERR_INVALIDSETUP 69
#define MIDIERR_BADOPENMODE 70
#define MIDIERR_DONT_CONTINUE 71
#define MIDIERR_LASTERROR 71

// Open flags
#define CALLBACK_TYPEMASK 0x00070000u
#define CALLBACK_NULL 0x00000000u
#define CALLBACK_WINDOW 0x00010000u
#define CALLBACK_TASK 0x00020000u
#define CALLBACK_THREAD CALLBACK_TASK
// The callback kinds are values of one field, not separate bits: 0x30000 is also CALLBACK_WINDOW |
// CALLBACK_TASK, so compare only after masking with CALLBACK_TYPEMASK.
#define CALLBACK_FUNCTION 0x00030000u
#define CALLBACK_EVENT 0x00050000u
// Lies outside the type mask, so it can be added to any callback kind; without it the input
// procedure gets no MIM_MOREDATA.
#define MIDI_IO_STATUS 0x00000020u

#define MIDI_MAPPER (static_cast<UINT>(-1))

// Callback messages
#define MIM_OPEN 0x3C1
#define MIM_CLOSE 0x3C2
// The first parameter packs the message with its status in the low byte, the form midiOutShortMsg
// takes: 0x007F3C90 is note-on, channel 1, note 60, velocity 127.
#define MIM_DATA 0x3C3
#define MIM_LONGDATA 0x3C4
#define MIM_ERROR 0x3C5
#define MIM_LONGERROR 0x3C6
#define MOM_OPEN 0x3C7
#define MOM_CLOSE 0x3C8
#define MOM_DONE 0x3C9
#define MOM_POSITIONCB 0x3CA
#define MIM_MOREDATA 0x3CC

// MIDIHDR flags
#define MHDR_DONE 0x00000001u
#define MHDR_PREPARED 0x00000002u
#define MHDR_INQUEUE 0x00000004u
#define MHDR_ISSTRM 0x00000008u

// Device technologies (MIDIOUTCAPS.wTechnology)
#define MOD_MIDIPORT 1
#define MOD_SYNTH 2
#define MOD_SQSYNTH 3
#define MOD_FMSYNTH 4
#define MOD_MAPPER 5
#define MOD_WAVETABLE 6
#define MOD_SWSYNTH 7

// Counts the terminating null, so a name has at most 31 characters.
#define MAXPNAMELEN 32

// Field order and widths fix the size: on a 32-bit build eight 4-byte fields and eight reserved
// words give 32 + 32 = 64 bytes.
struct midihdr_tag {
    LPSTR lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    struct midihdr_tag* lpNext;
    DWORD_PTR reserved;
    DWORD dwOffset;
    DWORD_PTR dwReserved[8];
};
typedef struct midihdr_tag MIDIHDR;
typedef MIDIHDR* LPMIDIHDR;

// 2 + 2 + 4 + 32 + 4 = 44 bytes, with no padding.
struct tagMIDIINCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    CHAR szPname[MAXPNAMELEN];
    DWORD dwSupport;
};
typedef struct tagMIDIINCAPSA MIDIINCAPSA;
typedef MIDIINCAPSA* LPMIDIINCAPSA;
typedef MIDIINCAPSA MIDIINCAPS;

// 2 + 2 + 4 + 32 + 4 * 2 + 4 = 52 bytes, with no padding.
struct tagMIDIOUTCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    CHAR szPname[MAXPNAMELEN];
    WORD wTechnology;
    WORD wVoices;
    WORD wNotes;
    WORD wChannelMask;
    DWORD dwSupport;
};
typedef struct tagMIDIOUTCAPSA MIDIOUTCAPSA;
typedef MIDIOUTCAPSA* LPMIDIOUTCAPSA;
typedef MIDIOUTCAPSA MIDIOUTCAPS;

// The input callback: handle, message, instance value, two parameters.
typedef void(CALLBACK* MIDIINPROC)(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

UINT WINAPI midiOutGetNumDevs(void);
UINT WINAPI midiInGetNumDevs(void);
MMRESULT WINAPI midiOutGetDevCapsA(UINT_PTR deviceId, LPMIDIOUTCAPSA caps, UINT capsSize);
MMRESULT WINAPI midiInGetDevCapsA(UINT_PTR deviceId, LPMIDIINCAPSA caps, UINT capsSize);
#define midiOutGetDevCaps midiOutGetDevCapsA
#define midiInGetDevCaps midiInGetDevCapsA

MMRESULT WINAPI midiOutOpen(LPHMIDIOUT handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance,
                            DWORD flags);
MMRESULT WINAPI midiOutShortMsg(HMIDIOUT handle, DWORD message);
MMRESULT WINAPI midiOutReset(HMIDIOUT handle);
// The device number an output was opened with; fails once its device is gone.
MMRESULT WINAPI midiOutGetID(HMIDIOUT handle, UINT* deviceId);
MMRESULT WINAPI midiOutClose(HMIDIOUT handle);

MMRESULT WINAPI midiInOpen(LPHMIDIIN handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance,
                           DWORD flags);
// A header must be prepared before midiInAddBuffer accepts it, and unprepared only once it has
// left the queue.
MMRESULT WINAPI midiInPrepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT headerSize);
MMRESULT WINAPI midiInUnprepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT headerSize);
MMRESULT WINAPI midiInAddBuffer(HMIDIIN handle, LPMIDIHDR header, UINT headerSize);
MMRESULT WINAPI midiInStart(HMIDIIN handle);
// Unlike midiInReset, this leaves waiting buffers queued, so a close after it can still fail with
// MIDIERR_STILLPLAYING.
MMRESULT WINAPI midiInStop(HMIDIIN handle);
MMRESULT WINAPI midiInReset(HMIDIIN handle);
MMRESULT WINAPI midiInClose(HMIDIIN handle);

}  // extern "C"
