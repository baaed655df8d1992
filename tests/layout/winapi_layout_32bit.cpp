// Compiled by a 32-bit compiler against our own declarations: the records
// handed to the MIDI services by size must have the 32-bit Windows layout.
#include "winapi_layout.h"

#include <cstddef>

static_assert(sizeof(void*) == 4, "this check needs a 32-bit compiler");
static_assert(sizeof(MIDIHDR) == 64);
static_assert(offsetof(MIDIHDR, dwFlags) == 16);
static_assert(offsetof(MIDIHDR, dwReserved) == 32);
static_assert(offsetof(MIDIINCAPSA, szPname) == 8);
static_assert(offsetof(MIDIOUTCAPSA, wTechnology) == 40);
static_assert(sizeof(DWORD_PTR) == 4 && sizeof(DWORD) == 4);
