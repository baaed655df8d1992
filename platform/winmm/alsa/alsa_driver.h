// The ALSA sequencer driver: one sequencer client; each open device is a
// port of it, subscribed to the chosen port. A reader thread decodes input
// and hands it to the application. Sends the application makes on the
// reader thread go out together once the reader has handed on what it
// read; sends from other threads go straight to the sequencer.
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
    // Where the client's card sits, as the kernel tells it (CardPlace);
    // empty for a client with no card, or a card that does not say.
    std::string place;
};

// The place in a card's long name: what follows its last " at ", up to a
// comma ("usb-0000:00:14.0-2" from "... at usb-0000:00:14.0-2, full
// speed"); empty when the name says none.
std::string CardPlace(const std::string& longName);

// The ports of a direction, in sequencer order, without our own client, the
// system client and ports that do not offer the subscription needed.
std::vector<PortRecord> FilterPorts(const std::vector<PortRecord>& ports, int ourClient, Direction direction);
// The entries of a device list, one per port, in the same order. Names are
// "client:port" (the port's name alone where it begins with the client's),
// whole: the front end cuts and numbers them. The id holds the port's
// address and names, the same for as long as the port is there; the unit
// the client and port names with the card's place, where it has one, the
// same when the device is plugged back into the same socket.
std::vector<Device> DevicesOf(const std::vector<PortRecord>& ports);

// Which of the ports is the device of a snapshot entry: the one at its
// address that still has its names; else, for a card that tells its place,
// the only port of that unit (a card plugged back, under another client
// number). Null when none is sure: twins with no place are only ever told
// apart by their addresses.
const PortRecord* FindDevice(const std::vector<PortRecord>& ports, const Device& device);

// A short message as a sequencer event; false for what has no sequencer
// form (the event's addressing is left to the caller).
bool EncodeShort(const std::uint8_t* bytes, std::size_t count, snd_seq_event_t& event);

// The MIDI bytes a sequencer event stands for, each message with its status
// byte: up to four controller messages for a 14-bit controller or an
// (N)RPN. 0 for events that carry no MIDI message (or SysEx, which the
// caller takes as it is). A note with a duration never arrives: the
// sequencer refuses it unqueued and delivers a queued one as its note-on
// and, later, its note-off.
inline constexpr std::size_t kMaxEventBytes = 12;
std::size_t DecodeEvent(const snd_seq_event_t& event, std::uint8_t (&bytes)[kMaxEventBytes]);

class AlsaDriver final : public Driver {
public:
    ~AlsaDriver() override;
    static std::unique_ptr<Driver> Create();

    bool Alive() const override { return true; }
    std::vector<Device> List(Direction direction) override;
    MMRESULT OpenInput(std::size_t slot, const Device& device, InputChannel& channel) override;
    MMRESULT OpenOutput(std::size_t slot, const Device& device) override;
    MMRESULT InputState(std::size_t slot) override;
    MMRESULT OutputState(std::size_t slot) override;
    void CloseInput(std::size_t slot) override;
    void CloseOutput(std::size_t slot) override;
    MMRESULT Send(std::size_t slot, const std::uint8_t* bytes, std::size_t count) noexcept override;
    std::uint64_t Undelivered() const noexcept override { return undelivered_.load(); }
    std::uint64_t InputOverflows() const noexcept override { return inputOverflows_.load(); }

private:
    struct Link {
        std::atomic<int> port{-1};  // ours; -1 when closed
        std::atomic<int> peer{-1};  // client << 8 | port of the other end
        // From the announcements, and from the sequencer when asked: what a
        // send on the MIDI thread tells, as it may not wait for an answer.
        std::atomic<bool> lost{false};
        // A send waited for room in vain; later ones do not wait until one
        // gets through, so a stuck receiver costs one wait, not one per message.
        std::atomic<bool> congested{false};
    };

    struct InputPort : Link {
        std::atomic<InputChannel*> channel{nullptr};
    };

    bool Connect();
    std::vector<PortRecord> AllPorts();
    MMRESULT OpenLink(Link& link, const Device& device, bool input);
    void CloseLink(Link& link, bool input);
    // Window thread: whether the sequencer still holds the link's
    // subscription. Announcements can be lost (an input overflow drops
    // them with the rest), the subscription's end cannot.
    bool Subscribed(const Link& link, bool input) const;
    MMRESULT LinkState(Link& link, bool input) const;
    // A port number of ours not used lately, so that an announcement about
    // a link just closed is never taken for a new link's.
    int NextPortNumber();
    void Read();
    // Reader thread: hands on what one read gave (`event` when it gave one);
    // false for a read that failed, which hands on nothing. A read that
    // fails does not end the reader: it reads on at a slow pace, so input
    // still flows once the sequencer answers again.
    bool Take(int result, const snd_seq_event_t* event, std::uint64_t micros);
    void PauseAfterFailedRead(int result);
    // Window thread: ends the reader, wherever it waits.
    void StopReader();
    // Reader thread: the sequencer dropped input while we lagged.
    void ReportOverflow(std::uint64_t micros);
    // Reader thread: a send into the client's output buffer, which the
    // reader drains once per wake-up (and whenever it is full).
    bool Batch(snd_seq_event_t& event) noexcept;
    void DrainBatch() noexcept;
    // Other threads: a send must not overtake one the reader still holds.
    void WaitForBatchToClose() const noexcept;
    bool OnReader() const noexcept { return std::this_thread::get_id() == readerId_.load(std::memory_order_relaxed); }
    // Reader thread: one event, read at `micros`.
    void Deliver(const snd_seq_event_t& event, std::uint64_t micros);
    // From the announcements: a port (-1: every port of the client) or one
    // subscription has gone. Only a link with that very end, or that very
    // subscription, is lost.
    void Departed(int client, int port);
    void Unsubscribed(const snd_seq_connect_t& connection);
    void WaitForReaderToLeave() const;

    snd_seq_t* seq_ = nullptr;
    int client_ = -1;
    int announcements_ = -1;  // our port subscribed to the system's announcements
    int lastPort_ = 0;        // window thread: the port number given last
    std::atomic<bool> stopping_{false};     // the reader is to leave
    std::atomic<bool> readerEnded_{false};  // it has
    std::thread reader_;
    std::atomic<std::thread::id> readerId_{};
    std::atomic<bool> batchOpen_{false};  // the output buffer holds sends
    std::atomic<int> busy_{0};  // the reader is handing an event on
    std::atomic<std::uint64_t> undelivered_{0};
    std::atomic<std::uint64_t> inputOverflows_{0};
    InputPort inputs_[kMaxOpen];
    Link outputs_[kMaxOpen];
};

}  // namespace winmm::alsa
