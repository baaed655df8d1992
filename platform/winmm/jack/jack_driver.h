// The JACK driver: one client; each open device is one port of it, linked
// with the chosen port. Input is decoded and handed to the application in
// the process callback; a send made there is written to the output port in
// the same cycle at the same frame, any other send waits in a ring for the
// start of the next cycle.
#pragma once

#include <jack/jack.h>

#include <atomic>

#include "driver.h"
#include "message_ring.h"
#include "server_watch.h"

namespace winmm {

class JackDriver final : public Driver {
public:
    ~JackDriver() override;

    // A driver with a connected client, or null when no server answers.
    static std::unique_ptr<Driver> Create();

    bool Alive() const override { return client_ != nullptr && alive_.load(); }
    std::vector<Device> List(Direction direction) override;
    MMRESULT OpenInput(std::size_t slot, const Device& device, InputChannel& channel) override;
    MMRESULT OpenOutput(std::size_t slot, const Device& device) override;
    MMRESULT InputState(std::size_t slot) override;
    void CloseInput(std::size_t slot) override;
    void CloseOutput(std::size_t slot) override;
    MMRESULT Send(std::size_t slot, const std::uint8_t* bytes, std::size_t count) noexcept override;

private:
    // What a link needs besides our port: the port at the other end, to see
    // it go, and whether it went.
    struct Link {
        std::atomic<jack_port_t*> port{nullptr};  // ours; null when closed
        std::atomic<jack_port_t*> peer{nullptr};
        std::atomic<bool> lost{false};
    };
    struct InputPort : Link {
        InputChannel* channel = nullptr;
    };
    struct OutputPort : Link {
        MessageRing ring;
        // Process thread only: this cycle's buffer and the latest frame
        // written, as JACK wants events in time order.
        void* cycleBuffer = nullptr;
        jack_nframes_t lastFrame = 0;
    };

    // Opens a client when there is none, or when the last one lost its
    // server and no port of it is open any more.
    bool EnsureClient();
    bool Connect();
    void CloseClient();
    // Registers our port and links it; 0 or the open's result code.
    MMRESULT OpenLink(Link& link, const Device& device, const char* name, bool input);
    void CloseLink(Link& link);
    void WaitForCycleToLeave() const;
    bool AnyPortOpen() const;

    void Process(jack_nframes_t frames) noexcept;
    // Process thread: takes each output's buffer for the cycle and writes
    // what other threads queued; then lets go of the buffers.
    void BeginOutputs(jack_nframes_t frames) noexcept;
    void EndOutputs() noexcept;
    void LinkBroken(jack_port_id_t a, jack_port_id_t b);

    jack_client_t* client_ = nullptr;
    std::atomic<bool> alive_{false};
    jackclient::ServerWatch watch_;  // tells alive_ when the server goes
    std::atomic<int> busy_{0};  // the process callback is running
    double microsPerFrame_ = 0;
    InputPort inputs_[kMaxOpen];
    OutputPort outputs_[kMaxOpen];
};

// Process thread: the frame of the input event being handled, for sends
// made while it is.
void SetCycleFrame(jack_nframes_t frame) noexcept;

// libjack reports through callbacks that print by default: silenced once.
void QuietJack();

}  // namespace winmm
