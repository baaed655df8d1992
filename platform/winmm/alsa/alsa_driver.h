// The ALSA sequencer driver: one sequencer client; each open device is a
// port of it, subscribed to the chosen port. A reader thread decodes input
// and hands it to the application; sends go straight to the sequencer.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "driver.h"

namespace winmm::alsa {

// What the driver knows of a sequencer port when it builds a list.
struct PortRecord {
    int client = 0;
    int port = 0;
    unsigned capability = 0;  // SND_SEQ_PORT_CAP_*
    unsigned type = 0;        // SND_SEQ_PORT_TYPE_*
    std::string clientName;
    std::string portName;
};

// The ports of a direction, in sequencer order, without our own client, the
// system client and ports that do not offer the subscription needed.
std::vector<PortRecord> FilterPorts(const std::vector<PortRecord>& ports, int ourClient, Direction direction);
// The entry a port gets in a device list.
Device DeviceOf(const PortRecord& port);

// A short message as a sequencer event and back; false or 0 for what has
// no sequencer form (the event's addressing is left to the caller).
bool EncodeShort(const std::uint8_t* bytes, std::size_t count, snd_seq_event_t& event);
std::size_t DecodeShort(const snd_seq_event_t& event, std::uint8_t (&bytes)[3]);

class AlsaDriver final : public Driver {
public:
    ~AlsaDriver() override;
    static std::unique_ptr<Driver> Create();

    bool Alive() const override { return true; }
    std::vector<Device> List(Direction direction) override;
    MMRESULT OpenInput(std::size_t slot, const Device& device, InputChannel& channel) override;
    MMRESULT OpenOutput(std::size_t slot, const Device& device) override;
    MMRESULT InputState(std::size_t slot) override;
    void CloseInput(std::size_t slot) override;
    void CloseOutput(std::size_t slot) override;
    MMRESULT Send(std::size_t slot, const std::uint8_t* bytes, std::size_t count) noexcept override;

private:
    struct Link {
        std::atomic<int> port{-1};  // ours; -1 when closed
        std::atomic<int> peer{-1};  // client << 8 | port of the other end
        std::atomic<bool> lost{false};
    };
    struct InputPort : Link {
        std::atomic<InputChannel*> channel{nullptr};
    };

    bool Connect();
    std::vector<PortRecord> AllPorts();
    MMRESULT OpenLink(Link& link, const Device& device, bool input);
    void CloseLink(Link& link, bool input);
    void Read();
    void Deliver(const snd_seq_event_t& event);
    void Departed(int client, int port);
    void WaitForReaderToLeave() const;

    snd_seq_t* seq_ = nullptr;
    int client_ = -1;
    int wake_ = -1;  // eventfd that ends the reader
    std::thread reader_;
    std::atomic<int> busy_{0};  // the reader is handing an event on
    InputPort inputs_[kMaxOpen];
    Link outputs_[kMaxOpen];
};

}  // namespace winmm::alsa
