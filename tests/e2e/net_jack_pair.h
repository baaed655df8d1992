// Two JACK servers joined by netJACK2 over loopback, as two computers would
// be: a master (dummy backend, 48 kHz, 256 frames, with the netmanager
// client) and a slave (net backend) whose system MIDI ports carry the
// master's. Each server has a name of its own and is stopped by its
// process id.
#pragma once

#include <string>

#include "child_process.h"

namespace netjack {

struct SlaveSettings {
    bool synchronous = true;   // jackd --sync on the slave
    int midiPorts = 1;         // each way
    int networkCycles = 2;     // the net backend's -l
};

class NetJackPair {
public:
    NetJackPair() = default;
    NetJackPair(const NetJackPair&) = delete;
    NetJackPair& operator=(const NetJackPair&) = delete;
    ~NetJackPair() { Stop(); }

    // Starts both and waits until the slave runs with its ports; false with
    // the reason in `why` if either does not come up.
    bool Start(const SlaveSettings& settings, std::string& why);
    // Both, netmanager unloaded first.
    void Stop();

    // The servers' names, fixed for this test process.
    static std::string Master();
    static std::string Slave();
    // The client that stands for the slave on the master, with the ports
    // midi_to_slave_N and midi_from_slave_N.
    static constexpr const char* kSlaveClient = "slave";
    // The UDP port the pair talks on.
    int UdpPort() const { return udpPort_; }
    // What the servers printed, for a failure message.
    std::string Log() const;

private:
    int udpPort_ = 0;
    testjack::ChildProcess masterProcess_;
    testjack::ChildProcess slaveProcess_;
};

}  // namespace netjack
