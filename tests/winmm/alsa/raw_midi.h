// Raw MIDI devices for the tests: the virtual cards that stand in for
// hardware (bytes written come out of their sequencer port as events, and
// events sent to it come back as bytes), and the USB gadget's own end.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <string>

#include "midi_text.h"

namespace testalsa {

using miditext::Bytes;

class RawMidi {
public:
    RawMidi() = default;
    RawMidi(const RawMidi&) = delete;
    RawMidi& operator=(const RawMidi&) = delete;
    ~RawMidi() { Close(); }

    // Opens "hw:C,D" for reading and writing, non-blocking.
    bool Open(const std::string& device);
    bool Write(const Bytes& bytes);
    // What arrives until `count` bytes are there or the timeout passes.
    Bytes Read(std::size_t count, std::chrono::milliseconds timeout);
    // Drops what is not sent yet (a gadget nobody reads would hold the
    // close for seconds) and closes.
    void Close();

private:
    snd_rawmidi_t* in_ = nullptr;
    snd_rawmidi_t* out_ = nullptr;
};

// Writes a note-on into a raw device every millisecond until destroyed,
// like a player on a keyboard.
class SteadyWriter {
public:
    explicit SteadyWriter(RawMidi& raw);
    SteadyWriter(const SteadyWriter&) = delete;
    SteadyWriter& operator=(const SteadyWriter&) = delete;
    ~SteadyWriter() { Stop(); }
    void Stop();

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// "hw:C,D" of the raw device behind a virtual card's sequencer client
// ("Virtual Raw MIDI C-D"); empty when the name is not one of those.
std::string VirtualCardDevice(const std::string& clientName);

}  // namespace testalsa
