// Numbered messages as the kernel's sequencer carries them: key pressure,
// controller and pitch bend events, made from and read back to the one
// encoding's bytes.
#pragma once

#include <alsa/asoundlib.h>

#include <cstdint>

#include "numbered_messages.h"

namespace testalsa {

inline snd_seq_event_t Numbered(std::uint32_t number)
{
    const auto bytes = numbered::Encode(number);
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    const unsigned char channel = bytes[0] & 0x0F;
    switch (bytes[0] & 0xF0) {
    case 0xA0: snd_seq_ev_set_keypress(&event, channel, bytes[1], bytes[2]); break;
    case 0xB0: snd_seq_ev_set_controller(&event, channel, bytes[1], bytes[2]); break;
    default: snd_seq_ev_set_pitchbend(&event, channel, (bytes[2] << 7 | bytes[1]) - 8192); break;
    }
    return event;
}

// The number an event carries; -1 for an event that is no numbered message.
inline std::int64_t NumberOf(const snd_seq_event_t& event)
{
    const snd_seq_ev_note_t& note = event.data.note;
    const snd_seq_ev_ctrl_t& control = event.data.control;
    unsigned kind = 0, channel = control.channel, first = 0, second = 0;
    switch (event.type) {
    case SND_SEQ_EVENT_KEYPRESS:
        kind = 0xA0;
        channel = note.channel;
        first = note.note;
        second = note.velocity;
        break;
    case SND_SEQ_EVENT_CONTROLLER:
        if (control.param > 0x7F || control.value < 0 || control.value > 0x7F) return -1;
        kind = 0xB0;
        first = control.param;
        second = static_cast<unsigned>(control.value);
        break;
    case SND_SEQ_EVENT_PITCHBEND:
        if (control.value < -8192 || control.value > 8191) return -1;
        kind = 0xE0;
        first = static_cast<unsigned>(control.value + 8192) & 0x7F;
        second = static_cast<unsigned>(control.value + 8192) >> 7;
        break;
    default: return -1;
    }
    if (channel > 15) return -1;
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(kind | channel), static_cast<std::uint8_t>(first),
                                   static_cast<std::uint8_t>(second)};
    return numbered::Decode(bytes, 3);
}

}  // namespace testalsa
