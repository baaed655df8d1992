/*
 * Copies MIDI events from an input port to an output port inside the JACK process callback; Open
 * registers the ports and starts the cycles, Close ends them, and the port names are for use only
 * while the client is open.
 */
#include "pass_through.h"

#include <jack/midiport.h>

#include "client_open.h"

namespace e2e {

bool PassThrough::Open(const std::string& name)
{
    Close();
    jack_status_t status{};
    client_ = jackclient::Open(name.c_str(), JackNoStartServer, &status);
    if (client_ == nullptr) return false;
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    // The callback goes in before activation, which starts the cycles, and both ports must exist
    // by then because OnCycle uses them.
    if (in_ == nullptr || out_ == nullptr || jack_set_process_callback(client_, OnCycle, this) != 0 ||
        jack_activate(client_) != 0) {
        Close();
        return false;
    }
    return true;
}

void PassThrough::Close()
{
    // Makes a second Close, or the destructor after a failed Open, do nothing.
    if (client_ == nullptr) return;
    jack_deactivate(client_);
    jack_client_close(client_);
    client_ = nullptr;
}

std::string PassThrough::InputName() const
{
    return jack_port_name(in_);
}

std::string PassThrough::OutputName() const
{
    return jack_port_name(out_);
}

int PassThrough::OnCycle(jack_nframes_t frames, void* self)
{
    auto& pass = *static_cast<PassThrough*>(self);
    void* in = jack_port_get_buffer(pass.in_, frames);
    void* out = jack_port_get_buffer(pass.out_, frames);
    // Needed every cycle, even without input, or old events could go out again.
    jack_midi_clear_buffer(out);
    const std::uint32_t events = jack_midi_get_event_count(in);
    for (std::uint32_t e = 0; e < events; ++e) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, in, e) == 0) jack_midi_event_write(out, event.time, event.buffer, event.size);
    }
    return 0;
}

}  // namespace e2e
