// The capability records and the buffer header are handed to the MIDI
// services by size: their layouts must be those of the 32-bit Windows API.
#pragma once

#include <windows.h>
#include <mmsystem.h>

static_assert(sizeof(MIDIINCAPSA) == 44, "MIDIINCAPSA must be 44 bytes");
static_assert(sizeof(MIDIOUTCAPSA) == 52, "MIDIOUTCAPSA must be 52 bytes");
static_assert(sizeof(void*) != 4 || sizeof(MIDIHDR) == 64, "MIDIHDR must be 64 bytes on a 32-bit build");
