// JACK clients inside the test process, for tests that must know cycle by
// cycle what was sent and what arrived (the tools are separate processes).
// Each opens on the test server, as the MIDI services find it, with one MIDI
// port; its process callback runs on its own JACK thread.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testjack {

// An event's bytes packed as winmm packs a short message (first byte lowest).
std::uint32_t Packed(const jack_midi_event_t& event);

// Writes a packed short message of `count` bytes into a port buffer at frame 0.
bool WritePacked(void* buffer, std::uint32_t packed, std::size_t count = 3);

class PeerClient {
public:
    // Runs on the client's process thread, with the port's buffer.
    using Process = std::function<void(void* buffer, jack_nframes_t frames)>;

    PeerClient() = default;
    PeerClient(const PeerClient&) = delete;
    PeerClient& operator=(const PeerClient&) = delete;
    ~PeerClient();

    // Opens client `name` with port "out" (output) or "in", and activates it.
    bool Open(const std::string& name, bool output, Process process);
    void Close();
    // Whether jackd told this client it ended (PipeWire's libjack never says).
    bool ServerGone() const { return notifier_.load() != 0; }
    // The port's full name, as the device lists show it.
    std::string PortName() const;
    // Links this client's port with another client's port, once this client
    // sees it (10 s at most); true once the server made the link.
    bool LinkWith(const std::string& port);
    // Unlinks it again; true once this client no longer sees the link.
    bool UnlinkFrom(const std::string& port);
    jack_client_t* Jack() const { return client_; }
    std::uint64_t Cycles() const { return cycles_.load(); }
    // Waits until the client has run `count` more cycles; false after the timeout.
    bool WaitCycles(std::uint64_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // A cycle that did not begin where the one before ended (the server
    // skipped cycles of ours, or ran us twice in one), or the first after an
    // xrun report: what the server had for us around it may be lost for
    // this client alone. Frame times: where it was due, where it began.
    struct LateCycle {
        jack_nframes_t due;
        jack_nframes_t began;
    };
    std::vector<LateCycle> LateCycles() const;

private:
    static constexpr std::size_t kMostLateCycles = 1 << 14;
    static int OnCycle(jack_nframes_t frames, void* self);
    void NoteCycle(jack_nframes_t frames);

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    Process process_;
    std::atomic<std::uint64_t> cycles_{0};
    std::atomic<std::uint64_t> xruns_{0};
    // The libjack thread that told of the server's end; 0 until then.
    std::atomic<int> notifier_{0};
    // Fixed storage, written by the process thread only.
    std::unique_ptr<LateCycle[]> late_ = std::make_unique<LateCycle[]>(kMostLateCycles);
    std::atomic<std::size_t> lateCount_{0};
    jack_nframes_t nextStart_ = 0;
    std::uint64_t xrunsSeen_ = 0;
};

// Runs `attempt` once, never again; it says what went wrong ("" for
// nothing). When something did, adds how many cycles `sink`, the client
// that received, ran late meanwhile: PipeWire does not wait for a late
// client, and what that client had not read yet is lost for it.
std::string JudgedOnce(const PeerClient& sink, const std::function<std::string()>& attempt);

// Records every event that reaches its input, packed, in arrival order.
// Fixed storage: nothing is allocated on its process thread.
class RecordingSink {
public:
    static constexpr std::size_t kCapacity = 1 << 20;

    RecordingSink() = default;
    RecordingSink(const RecordingSink&) = delete;
    RecordingSink& operator=(const RecordingSink&) = delete;
    // The client stops before the storage its cycles write goes.
    ~RecordingSink() { client_.Close(); }

    bool Open(const std::string& name);
    PeerClient& Client() { return client_; }
    const PeerClient& Client() const { return client_; }
    std::size_t Count() const { return count_.load(std::memory_order_acquire); }
    std::vector<std::uint32_t> Received() const;
    // The latest event; 0 when none arrived.
    std::uint32_t Latest() const;
    // Waits until at least `count` events arrived; false after the timeout.
    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    PeerClient client_;
    std::unique_ptr<std::uint32_t[]> events_ = std::make_unique<std::uint32_t[]>(kCapacity);
    std::atomic<std::size_t> count_{0};
};

}  // namespace testjack
