// What the MIDI services could not deliver, and what they cost, for
// diagnostics and tests.
#pragma once

#include <cstdint>

namespace winmm {

// Messages accepted by midiOutShortMsg (or refused with MIDIERR_NOTREADY)
// that never went out, since the process started.
std::uint64_t UndeliveredMessages();

// Times the MIDI system dropped input because the reader lagged, since the
// process started. Each was reported to the inputs running then.
std::uint64_t InputOverflows();

// Clients the MIDI services opened and at once closed again besides their
// own (on PipeWire, to learn port names), since the process started: the
// memory tests count what the system's library keeps of each.
std::uint64_t PassingClients();

}  // namespace winmm
