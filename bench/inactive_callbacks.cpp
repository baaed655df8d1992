// Does a JACK client that was never activated still hear of ports coming and
// going, and of links? The router's client runs its process callback every
// cycle from its first device list on; this tells whether it could stay
// inactive until a port opens without missing device changes.
// Usage: inactive-callbacks [inactive | active | active-without-process] [HOLD]
// on the server JACK_DEFAULT_SERVER names: the watcher stays inactive, or is
// activated (the control), or is activated with no process callback; then
// it stays open HOLD seconds (default 0) with its own wake-ups printed.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

std::atomic<int> g_registered{0}, g_unregistered{0}, g_connected{0}, g_cycles{0};

// Voluntary context switches of every thread of this process: its wake-ups.
long WakeUps()
{
    long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        for (std::string line; status && std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::atol(line.c_str() + 24);
    }
    return total;
}

bool WaitFor(const std::atomic<int>& counter, int wanted)
{
    for (int i = 0; i < 200 && counter.load() < wanted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return counter.load() >= wanted;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "inactive";
    const int hold = argc > 2 ? std::atoi(argv[2]) : 0;
    if (mode != "inactive" && mode != "active" && mode != "active-without-process") {
        std::fprintf(stderr, "usage: inactive-callbacks [inactive | active | active-without-process] [HOLD]\n");
        return 2;
    }
    jack_status_t status{};
    jack_client_t* watcher = jack_client_open("inactive-watcher", JackNoStartServer, &status);
    jack_client_t* other = jack_client_open("port-maker", JackNoStartServer, &status);
    if (!watcher || !other) {
        std::fprintf(stderr, "inactive-callbacks: no JACK server answers\n");
        return 1;
    }
    jack_set_port_registration_callback(
        watcher, [](jack_port_id_t, int registered, void*) { ++(registered ? g_registered : g_unregistered); }, nullptr);
    jack_set_port_connect_callback(watcher, [](jack_port_id_t, jack_port_id_t, int, void*) { ++g_connected; }, nullptr);
    if (mode != "active-without-process")
        jack_set_process_callback(watcher, [](jack_nframes_t, void*) { return ++g_cycles, 0; }, nullptr);
    if (mode != "inactive") jack_activate(watcher);
    // The other client is active, so that it can link.
    jack_activate(other);

    jack_port_t* out = jack_port_register(other, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_port_t* in = jack_port_register(other, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    const bool heardRegistered = WaitFor(g_registered, 2);
    jack_connect(other, "port-maker:out", "port-maker:in");
    const bool heardConnected = WaitFor(g_connected, 1);
    jack_port_unregister(other, out);
    jack_port_unregister(other, in);
    const bool heardUnregistered = WaitFor(g_unregistered, 2);

    jack_client_close(other);
    long wakeUps = 0;
    if (hold > 0) {
        const long before = WakeUps();
        std::this_thread::sleep_for(std::chrono::seconds(hold));
        // The main thread's own wake-up from its sleep is taken off.
        wakeUps = WakeUps() - before - 1;
    }
    std::printf("%s client: ports registered heard %s (%d), link heard %s (%d), "
                "ports unregistered heard %s (%d), process cycles %d, then %ld wake-ups in %d s\n",
                mode.c_str(), heardRegistered ? "yes" : "no", g_registered.load(), heardConnected ? "yes" : "no",
                g_connected.load(), heardUnregistered ? "yes" : "no", g_unregistered.load(), g_cycles.load(), wakeUps,
                hold);
    jack_client_close(watcher);
    return 0;
}
