// The benchmark's own JACK clients: a generator that sends numbered
// messages, K per cycle at random sorted frame offsets, and a sink with one
// input per setup that records when each number arrives.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Arrival {
    std::uint32_t sequence;
    std::uint32_t frame;  // absolute frame time
};

class Generator {
public:
    // Room for runs of up to this many messages per cycle and cycles.
    bool Open(const std::string& name, std::uint32_t mostPerCycle, std::uint32_t mostCycles);
    void Close();
    jack_client_t* Client() const { return client_; }
    std::string PortName() const;

    // Sends K messages per cycle, numbered from 0, for the given number of
    // cycles; returns at once, Done() turns true when the last cycle went out.
    void Run(std::uint32_t perCycle, std::uint32_t cycles);
    bool Done() const { return remaining_.load() == 0; }
    std::uint32_t Refused() const { return refused_.load(); }  // writes the port did not take
    // After a run: whether the port took message n, and the frame time of
    // the cycle that sent it.
    bool Written(std::uint32_t sequence) const { return written_[sequence] != 0; }
    std::uint32_t CycleFrame(std::uint32_t sequence) const { return cycleFrames_[sequence / perCycle_.load()]; }
    std::uint32_t Capacity() const { return capacity_.load(); }  // bytes a cycle's buffer holds

private:
    int Process(jack_nframes_t frames);

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::atomic<std::uint32_t> perCycle_{0};
    std::atomic<std::uint32_t> remaining_{0};
    std::atomic<std::uint32_t> refused_{0};
    std::atomic<std::uint32_t> capacity_{0};
    std::uint32_t next_ = 0;
    std::uint32_t cycle_ = 0;
    std::uint64_t random_ = 0x9E3779B97F4A7C15u;
    // Sized before activation: the process callback only writes into them.
    std::vector<jack_nframes_t> offsets_;
    std::vector<std::uint8_t> written_;
    std::vector<std::uint32_t> cycleFrames_;
};

class Sink {
public:
    static constexpr int kPorts = 3;
    bool Open(const std::string& name, const char* const (&ports)[kPorts], std::size_t capacity);
    void Close();
    jack_client_t* Client() const { return client_; }
    std::string PortName(int port) const;

    // Forgets what arrived so far.
    void Clear();
    std::vector<Arrival> Arrivals(int port) const;
    std::uint32_t JackLost(int port) const { return lost_[port].load(); }
    std::uint32_t Foreign(int port) const { return foreign_[port].load(); }
    // Frame times of cycles next to an xrun or a late cycle; their messages
    // are left out.
    std::vector<std::uint32_t> XrunFrames() const;
    std::uint32_t Xruns() const { return xruns_.load(); }
    // Cycles of ours that did not begin where the one before ended: we ran
    // late or were skipped. PipeWire reports few of these as xruns.
    std::uint32_t Late() const { return late_.load(); }

private:
    int Process(jack_nframes_t frames);

    jack_client_t* client_ = nullptr;
    jack_port_t* ports_[kPorts] = {};
    // Filled by the process thread only, read after a run.
    std::vector<Arrival> arrivals_[kPorts];
    std::atomic<std::size_t> count_[kPorts] = {};
    std::atomic<std::uint32_t> lost_[kPorts] = {};
    std::atomic<std::uint32_t> foreign_[kPorts] = {};
    std::atomic<std::uint32_t> latest_[kPorts] = {};  // the highest sequence so far
    std::atomic<std::uint32_t> xruns_{0};
    std::atomic<std::uint32_t> late_{0};
    std::atomic<bool> xrunPending_{false};
    std::uint32_t nextStart_ = 0;  // process thread only; 0: no cycle yet
    std::vector<std::uint32_t> xrunFrames_;
    std::atomic<std::size_t> xrunCount_{0};
};

}  // namespace bench
