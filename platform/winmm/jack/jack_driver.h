// The JACK driver: one client; each open device is one port of it, linked
// with the chosen port. Input is decoded and handed to the application in
// the process callback; a send made there is written to the output port in
// the same cycle at the same frame, any other send waits in a ring for the
// start of the next cycle.
#pragma once

#include <jack/jack.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "deadline_wait.h"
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
    MMRESULT OutputState(std::size_t slot) override;
    void CloseInput(std::size_t slot) override;
    void CloseOutput(std::size_t slot) override;
    MMRESULT Send(std::size_t slot, const std::uint8_t* bytes, std::size_t count) noexcept override;
    std::uint64_t Undelivered() const noexcept override { return undelivered_.load(); }
    std::uint64_t PassingClients() const noexcept override { return namesClients_.load(); }

private:
    // What a link needs besides our port: the port at the other end, and
    // whether the link went.
    struct Link {
        std::atomic<jack_port_t*> port{nullptr};  // ours while open; null when closed
        // Window thread: ours, registered with the client (the first input
        // and output) or at the first open, and kept.
        jack_port_t* kept = nullptr;
        // The other end's full name; changed only while the link is unwatched.
        std::string peer;
        // Checked for loss by the notification thread: from when the graph
        // shows the link until its close begins.
        std::atomic<bool> watched{false};
        std::atomic<bool> lost{false};
    };
    struct InputPort : Link {
        InputChannel* channel = nullptr;
    };
    struct OutputPort : Link {
        MessageRing ring;
        // While closing, the port stays in the cycle and is written empty
        // each cycle until the graph no longer links it: JACK keeps an output
        // buffer as it was, and the peer would read the last events again.
        std::atomic<bool> closing{false};
        // Closing cycles that found nothing left to write.
        std::atomic<std::uint64_t> drainedCycles{0};
        // A close gave up waiting for a cycle: what it left in the ring is
        // the process thread's to discard, at the start of its next cycle.
        std::atomic<bool> staleLeft{false};
        // The close gave up waiting for its ring to go out: closing cycles
        // drop and count what is left instead.
        std::atomic<bool> givenUp{false};
        // Process thread only: this cycle's buffer (null while closing), the
        // latest frame written, as JACK wants events in time order, and
        // whether messages wait in the ring, so the cycle's own sends go
        // behind them.
        void* cycleBuffer = nullptr;
        jack_nframes_t lastFrame = 0;
        std::size_t cycleEvents = 0;  // written this cycle
        bool behindRing = false;
    };

    // Opens a client when there is none, or when the last one lost its
    // server and no port of it is open any more. On PipeWire also when a
    // port went away since the client opened and none of ours is open:
    // PipeWire 0.3 gives a new node a departed one's id, and nothing a
    // client that knew the old node sends reaches the new one (seen with
    // 0.3.65). Otherwise the client stays for the next open, with the
    // callbacks it registered.
    bool EnsureClient();
    bool Connect();
    void CloseClient();
    // Our port of the slot ("in", "in-2", ..., "out", ...); null on failure.
    jack_port_t* RegisterPort(std::size_t slot, bool input);
    // Registers our port (once) and links it; 0 or the open's result code.
    MMRESULT OpenLink(Link& link, const Device& device, std::size_t slot, bool input);
    // Unlinks our port; an output first sends what waits.
    void CloseLink(Link& link, OutputPort* output = nullptr);
    // Waits until the graph shows the link, then watches it; false when the
    // peer went away meanwhile.
    bool WatchOnceLive(Link& link);
    // Whether the graph, as it stands, links our port with the peer.
    bool StillLinked(const Link& link) const;
    // Notification thread: marks lost each watched link the graph no longer
    // shows. Decided from the graph, never from the port ids a notification
    // names: JACK reuses them, and reports late.
    void CheckLinks() noexcept;
    // Window thread: polls until the condition holds; false when the server
    // went away or two seconds passed.
    template <typename Condition>
    bool WaitFor(Condition condition) const;
    bool AnyPortOpen() const;
    // On PipeWire, the looks at the lists just after a port arrived learn
    // the properties anew (LearnNamesAnew in ports.cpp).
    void LearnNamesIfPortsArrived();
    // Whether the thread in notifier_ has ended.
    bool NotifierEnded() const;

    void Process(jack_nframes_t frames) noexcept;
    // Process thread: takes each output's buffer for the cycle and writes
    // what waits in its ring; then lets go of the buffers.
    void BeginOutputs(jack_nframes_t frames) noexcept;
    // Writes from the ring what fits: at most the ring's capacity, however
    // fast others push. What does not fit waits for the next cycle.
    std::size_t Drain(OutputPort& output, void* buffer) noexcept;
    void EndOutputs() noexcept;
    // Counts and drops what waits in the ring; only on the thread that
    // consumes it at the time.
    void DiscardQueued(OutputPort& output) noexcept;

    jack_client_t* client_ = nullptr;
    std::atomic<bool> alive_{false};
    jackclient::ServerWatch watch_;  // tells alive_ when the server goes
    // The thread of libjack's that told us the server went (0 until then).
    std::atomic<pid_t> notifier_{0};
    std::atomic<int> busy_{0};       // the process callback is running
    std::atomic<std::uint64_t> cycles_{0};  // process callbacks begun
    std::atomic<int> checking_{0};   // the notification thread is checking links
    std::atomic<std::uint64_t> undelivered_{0};
    std::atomic<std::uint64_t> departures_{0};  // ports others unregistered since the client opened
    // PipeWire's libjack learns the properties of ports (a pretty name) only
    // while a client connects, never later: when a port last arrived, and
    // when the names were last learnt anew (steady clock, nanoseconds).
    std::atomic<std::int64_t> lastArrival_{0};
    std::atomic<std::int64_t> namesLearnt_{0};
    std::atomic<std::uint64_t> namesClients_{0};  // clients opened to learn them
    // What a port carries in one cycle (jackclient::ShortMessagesPerCycle):
    // PipeWire drops a cycle with more whole; the rest waits in the ring.
    std::size_t eventsPerCycle_ = SIZE_MAX;
    double microsPerFrame_ = 0;
    InputPort inputs_[kMaxOpen];
    OutputPort outputs_[kMaxOpen];
};

template <typename Condition>
bool JackDriver::WaitFor(Condition condition) const
{
    // A server that went away runs no more cycles and changes no graph.
    return WaitUntil([&] { return condition() || !alive_.load(); }, std::chrono::seconds(2)) && condition();
}

// Process thread: the frame of the input event being handled, for sends
// made while it is.
void SetCycleFrame(jack_nframes_t frame) noexcept;

// libjack reports through callbacks that print by default: silenced once.
void QuietJack();

}  // namespace winmm
