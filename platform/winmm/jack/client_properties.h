// What a JACK client of ours asks of the server beyond the JACK API: only
// PipeWire's libjack reads it, jackd ignores it.
#pragma once

#include <string>
#include <string_view>

namespace jackclient {

// The client properties every client of ours needs on PipeWire:
// - jack.fix-midi-events = false: PipeWire's libjack otherwise rewrites a
//   note-on with velocity 0 into a note-off with velocity 64 on every MIDI
//   input port, so a forward would no longer be verbatim;
// - jack.fill-aliases = true: newer PipeWire versions otherwise leave port
//   aliases empty, and a hardware port's alias is its readable name;
// - jack.locked-process = false: PipeWire's libjack otherwise runs the
//   client's other callbacks (links, ports, graph order) under a lock that
//   the process thread only tries; a cycle that starts while one runs skips
//   the process callback, and each MIDI output port then passes on the last
//   cycle's events again, while what the input ports carried that cycle is
//   never read. As on jackd, our callbacks are made to run beside the cycle.
inline constexpr std::string_view kClientProperties =
    "jack.fix-midi-events = false jack.fill-aliases = true jack.locked-process = false";

// The value of PIPEWIRE_PROPS with `ours` added to what the user set there
// (null or empty: nothing). Later keys win, so ours come last; the user's
// other settings stay.
std::string MergedProperties(const char* user, std::string_view ours);

// Puts kClientProperties into PIPEWIRE_PROPS, once per process, before the
// first client opens.
void AskForVerbatimMidi();

}  // namespace jackclient
