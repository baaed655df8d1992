// What the MIDI services could not deliver, for diagnostics and tests.
#pragma once

#include <cstdint>

namespace winmm {

// Messages accepted by midiOutShortMsg (or refused with MIDIERR_NOTREADY)
// that never went out, since the process started.
std::uint64_t UndeliveredMessages();

// Times the MIDI system dropped input because the reader lagged, since the
// process started. Each was reported to the inputs running then.
std::uint64_t InputOverflows();

}  // namespace winmm
