#include "net_jack_pair.h"

#include <jack/jack.h>
#include <unistd.h>

#include <csignal>

#include "wait_until.h"

namespace netjack {

namespace {

using namespace std::chrono_literals;

// How many MIDI ports of `server` match `pattern`; -1 while it does not answer.
int CountPorts(const std::string& server, const std::string& pattern)
{
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("router-net-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                            &status, server.c_str());
    if (probe == nullptr) return -1;
    int count = 0;
    if (const char** ports = jack_get_ports(probe, pattern.c_str(), JACK_DEFAULT_MIDI_TYPE, 0)) {
        while (ports[count] != nullptr) ++count;
        jack_free(ports);
    }
    jack_client_close(probe);
    return count;
}

}  // namespace

std::string NetJackPair::Master()
{
    return "router-net-master-" + std::to_string(getpid());
}

std::string NetJackPair::Slave()
{
    return "router-net-slave-" + std::to_string(getpid());
}

bool NetJackPair::Start(const SlaveSettings& settings, std::string& why)
{
    const std::string master = Master();
    const std::string slave = Slave();
    // Not netJACK2's default (19000), and apart from other test processes
    // running at the same time: each pair has its own port.
    udpPort_ = 20000 + static_cast<int>(getpid() % 20000);
    const std::string port = std::to_string(udpPort_);

    // Both servers run in real time where the system allows it (elsewhere
    // jackd says so and runs as before). Held back for seconds by a busy
    // machine, the pair loses its link: the master waits 5 s for the slave,
    // drops it and takes its next announcement for a second slave
    // ("slave-01"), and the ports the test linked are gone.
    if (!masterProcess_.Start({"jackd", "--sync", "-n", master, "-d", "dummy", "-r", "48000", "-p", "256"})) {
        why = "jackd (master) did not start";
        return false;
    }
    if (!testwait::WaitUntil([&] { return CountPorts(master, "") >= 0 || !masterProcess_.Running(); }, 20s) ||
        !masterProcess_.Running()) {
        why = "the master does not answer:\n" + Log();
        return false;
    }
    testjack::ChildProcess loader;
    int code = -1;
    if (!loader.Start({"jack_load", "-s", master, "netmanager", "-i", "-a 127.0.0.1 -p " + port}) ||
        !loader.Wait(20s, code) || code != 0) {
        loader.Stop();
        why = "jack_load netmanager failed:\n" + loader.Output() + loader.Errors() + Log();
        return false;
    }

    std::vector<std::string> slaveArgs = {"jackd", "-n", slave};
    if (settings.synchronous) slaveArgs.push_back("--sync");
    const std::string midi = std::to_string(settings.midiPorts);
    const std::vector<std::string> backend = {"-d", "net", "-a", "127.0.0.1", "-p", port, "-n", kSlaveClient,
                                              "-i", midi, "-o", midi, "-C", "0", "-P", "0",
                                              "-l", std::to_string(settings.networkCycles)};
    slaveArgs.insert(slaveArgs.end(), backend.begin(), backend.end());
    if (!slaveProcess_.Start(slaveArgs)) {
        why = "jackd (slave) did not start";
        return false;
    }
    // The slave's system ports and the master's ports for it.
    const std::string slaveClient = std::string(kSlaveClient) + ":";
    const bool up = testwait::WaitUntil(
        [&] {
            return !slaveProcess_.Running() || (CountPorts(slave, "system:midi_") == 2 * settings.midiPorts &&
                                                 CountPorts(master, slaveClient) == 2 * settings.midiPorts);
        },
        30s);
    if (!up || !slaveProcess_.Running()) {
        why = "the slave did not come up with its MIDI ports:\n" + Log();
        return false;
    }
    return true;
}

void NetJackPair::Stop()
{
    // Each must end on SIGTERM: a jackd killed never leaves JACK's registry
    // of servers (the machine's, where this process could not have a
    // /dev/shm of its own). A stopping jackd closes its
    // internal clients only after its driver stopped, waiting six seconds for
    // each (netmanager, and one per slave), and a synchronous master whose
    // slave is gone waits for it in every cycle: netmanager is unloaded
    // first, while both run. Then both at once (about two seconds each).
    if (masterProcess_.Running() && slaveProcess_.Running()) {
        testjack::ChildProcess unload;
        int code = -1;
        if (unload.Start({"jack_unload", "netmanager", Master()}) && !unload.Wait(10s, code)) unload.Stop();
    }
    masterProcess_.Signal(SIGTERM);
    slaveProcess_.Signal(SIGTERM);
    masterProcess_.Stop(20s);
    slaveProcess_.Stop(20s);
}

std::string NetJackPair::Log() const
{
    return "master:\n" + masterProcess_.Output() + masterProcess_.Errors() + "slave:\n" + slaveProcess_.Output() +
           slaveProcess_.Errors();
}

}  // namespace netjack
