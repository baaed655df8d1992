// The MIDI services with no devices: what the program sees on a machine
// with no sound stack. Every call answers a documented code.
#include <windows.h>
#include <mmsystem.h>

extern "C" {

UINT WINAPI midiOutGetNumDevs(void) { return 0; }
UINT WINAPI midiInGetNumDevs(void) { return 0; }
MMRESULT WINAPI midiOutGetDevCapsA(UINT_PTR, LPMIDIOUTCAPSA, UINT) { return MMSYSERR_BADDEVICEID; }
MMRESULT WINAPI midiInGetDevCapsA(UINT_PTR, LPMIDIINCAPSA, UINT) { return MMSYSERR_BADDEVICEID; }

MMRESULT WINAPI midiOutOpen(LPHMIDIOUT handle, UINT, DWORD_PTR, DWORD_PTR, DWORD)
{
    if (handle == nullptr) return MMSYSERR_INVALPARAM;
    *handle = nullptr;
    return MMSYSERR_BADDEVICEID;
}
MMRESULT WINAPI midiOutShortMsg(HMIDIOUT, DWORD) { return MMSYSERR_INVALHANDLE; }
MMRESULT WINAPI midiOutReset(HMIDIOUT) { return MMSYSERR_INVALHANDLE; }
MMRESULT WINAPI midiOutClose(HMIDIOUT) { return MMSYSERR_INVALHANDLE; }

MMRESULT WINAPI midiInOpen(LPHMIDIIN handle, UINT, DWORD_PTR, DWORD_PTR, DWORD)
{
    if (handle == nullptr) return MMSYSERR_INVALPARAM;
    *handle = nullptr;
    return MMSYSERR_BADDEVICEID;
}
MMRESULT WINAPI midiInPrepareHeader(HMIDIIN, LPMIDIHDR, UINT) { return MMSYSERR_INVALHANDLE; }
MMRESULT WINAPI midiInUnprepareHeader(HMIDIIN, LPMIDIHDR, UINT) { return MMSYSERR_INVALHANDLE; }
MMRESULT WINAPI midiInAddBuffer(HMIDIIN, LPMIDIHDR, UINT) { return MMSYSERR_INVALHANDLE; }
MMRESULT WINAPI midiInStart(HMIDIIN) { return MMSYSERR_INVALHANDLE; }
MMRESULT WINAPI midiInStop(HMIDIIN) { return MMSYSERR_INVALHANDLE; }
MMRESULT WINAPI midiInReset(HMIDIIN) { return MMSYSERR_INVALHANDLE; }
MMRESULT WINAPI midiInClose(HMIDIIN) { return MMSYSERR_INVALHANDLE; }

}  // extern "C"
