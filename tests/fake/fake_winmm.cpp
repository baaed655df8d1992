// The winmm entry points, served by the fake.
#include "fake_platform.h"

using fake::Platform;

extern "C" {

UINT WINAPI midiOutGetNumDevs(void) { return Platform::Get().OutCount(); }
UINT WINAPI midiInGetNumDevs(void) { return Platform::Get().InCount(); }
MMRESULT WINAPI midiOutGetDevCapsA(UINT_PTR device, LPMIDIOUTCAPSA caps, UINT size)
{
    return Platform::Get().OutCaps(device, caps, size);
}
MMRESULT WINAPI midiInGetDevCapsA(UINT_PTR device, LPMIDIINCAPSA caps, UINT size)
{
    return Platform::Get().InCaps(device, caps, size);
}
// The handle is an out parameter: a caller learns from the returned result, not from the handle,
// whether the open worked.
MMRESULT WINAPI midiOutOpen(LPHMIDIOUT handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
{
    return Platform::Get().OutOpen(handle, device, callback, instance, flags);
}
MMRESULT WINAPI midiOutShortMsg(HMIDIOUT handle, DWORD message) { return Platform::Get().OutShortMsg(handle, message); }
MMRESULT WINAPI midiOutReset(HMIDIOUT handle) { return Platform::Get().OutReset(handle); }
// Besides giving a number, this tells whether the output is still there: once the handle's unit
// has gone, the result is an error although the handle was never closed.
MMRESULT WINAPI midiOutGetID(HMIDIOUT handle, UINT* device) { return Platform::Get().OutGetId(handle, device); }
MMRESULT WINAPI midiOutClose(HMIDIOUT handle) { return Platform::Get().OutClose(handle); }
// The callback travels as a plain integer; the fake turns it back into the input procedure that
// Deliver later calls.
MMRESULT WINAPI midiInOpen(LPHMIDIIN handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags)
{
    return Platform::Get().InOpen(handle, device, callback, instance, flags);
}
// A header is prepared before it is queued with midiInAddBuffer, and stays in the service's hands
// until a reset gives it back.
MMRESULT WINAPI midiInPrepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT size)
{
    return Platform::Get().InPrepare(handle, header, size);
}
MMRESULT WINAPI midiInUnprepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT size)
{
    return Platform::Get().InUnprepare(handle, header, size);
}
MMRESULT WINAPI midiInAddBuffer(HMIDIIN handle, LPMIDIHDR header, UINT size)
{
    return Platform::Get().InAddBuffer(handle, header, size);
}
MMRESULT WINAPI midiInStart(HMIDIIN handle) { return Platform::Get().InStart(handle); }
MMRESULT WINAPI midiInStop(HMIDIIN handle) { return Platform::Get().InStop(handle); }
// Waits until an event being delivered has returned, so calling it from inside the input procedure
// would block for good.
MMRESULT WINAPI midiInReset(HMIDIIN handle) { return Platform::Get().InReset(handle); }
MMRESULT WINAPI midiInClose(HMIDIIN handle) { return Platform::Get().InClose(handle); }

}  // extern "C"
