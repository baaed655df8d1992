// A JACK client with one input and one output that passes every event on in
// the same cycle at the same frame: the least any client in a path can do,
// the control beside the router. Nothing allocated on its process thread.
#pragma once

#include <jack/jack.h>

#include <string>

namespace e2e {

class PassThrough {
public:
    PassThrough() = default;
    PassThrough(const PassThrough&) = delete;
    PassThrough& operator=(const PassThrough&) = delete;
    ~PassThrough() { Close(); }

    // On the default server, never starting one.
    bool Open(const std::string& name);
    void Close();
    // For links on the same server.
    jack_client_t* Client() const { return client_; }
    std::string InputName() const;
    std::string OutputName() const;

private:
    static int OnCycle(jack_nframes_t frames, void* self);

    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    jack_port_t* out_ = nullptr;
};

}  // namespace e2e
