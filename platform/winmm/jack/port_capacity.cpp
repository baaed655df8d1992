/*
 * Bounds a cycle's messages by buffer size, but only when the loaded libjack is PipeWire's.
 */
#include "port_capacity.h"

#include <cstdint>
#include <cstring>

namespace jackclient {

bool OnPipeWire()
{
    return std::strstr(jack_get_version_string(), "PipeWire") != nullptr;
}

std::size_t ShortMessagesPerCycle(jack_client_t* client)
{
    if (!OnPipeWire()) return SIZE_MAX;
    // A 32768-byte buffer gives (32768 - 16) / 24, rounded down to 1364.
    return PipeWireShortMessagesPerCycle(jack_port_type_get_buffer_size(client, JACK_DEFAULT_MIDI_TYPE));
}

}  // namespace jackclient
