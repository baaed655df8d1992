// The input procedure: the MIDI services call it for every event on the open
// input, on a thread of their own.
#pragma once

#include <windows.h>
#include <mmsystem.h>

// Sends each short message on to the open output unchanged; reports the
// three kinds of receive error; ignores everything else.
void CALLBACK MidiInputProc(HMIDIIN input, UINT kind, DWORD_PTR instance, DWORD_PTR param1,
                            DWORD_PTR param2);
