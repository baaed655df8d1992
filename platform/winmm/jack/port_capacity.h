// How many short messages a MIDI port carries in one cycle, from what the
// server reports.
#pragma once

#include <jack/jack.h>

#include <cstddef>

namespace jackclient {

// PipeWire's libjack passes a MIDI port's events on in PipeWire's own
// format: a sequence with a 16-byte header, then 24 bytes for each message
// of up to 8 bytes (a 16-byte control header and the bytes, padded to 8), in
// the buffer size it reports for the MIDI port type. A cycle with more is
// dropped whole. jackd has no such limit beyond its own port buffer, where a
// write that does not fit fails: SIZE_MAX there.
std::size_t ShortMessagesPerCycle(jack_client_t* client);

// The same from a MIDI port type's buffer size on PipeWire.
constexpr std::size_t PipeWireShortMessagesPerCycle(std::size_t bufferBytes)
{
    constexpr std::size_t kSequenceHeader = 16;
    constexpr std::size_t kPerMessage = 24;
    return bufferBytes > kSequenceHeader ? (bufferBytes - kSequenceHeader) / kPerMessage : 0;
}

// Whether the client runs on PipeWire's libjack (it says so in its version).
bool OnPipeWire();

}  // namespace jackclient
