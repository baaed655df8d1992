// midi-source: a JACK client with one MIDI output port `out` that sends
// given messages once, or a steady pattern until stopped.
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "jack_tool.h"

namespace {

constexpr const char* kTool = "midi-source";

constexpr const char* kUsage =
    "usage: midi-source [--server NAME] [--client NAME] [--connect PORT]\n"
    "                   (--steady [--interval-ms N] | --send HEX... [--timeout SECONDS])\n"
    "  --steady          send note on, controller, note off, repeating, until stopped\n"
    "  --interval-ms N   time between steady messages (default 100)\n"
    "  --send HEX...     send each argument as one event of hex bytes (\"90 3C 64\"),\n"
    "                    once `out` is connected, then exit\n"
    "  --timeout SECONDS how long --send waits for a connection (default 10)\n"
    "  --connect PORT    connect `out` to PORT\n"
    "  --server NAME     JACK server name (default: the default server)\n"
    "  --client NAME     client name (default: midi-source)\n";

struct Event {
    std::vector<std::uint8_t> bytes;
};

struct Source {
    std::atomic<jack_port_t*> port{nullptr};  // set once the client is active
    std::vector<Event> events;  // built before activation, read by the process thread
    std::atomic<bool> go{false};
    std::atomic<std::size_t> written{0};
    std::atomic<std::uint64_t> cycles{0};
    // Steady mode: the main thread asks for one message per tick.
    std::atomic<std::uint32_t> steadyWanted{0};
    std::uint32_t steadySent = 0;
};

const std::uint8_t kPattern[][3] = {{0x90, 0x3C, 0x64}, {0xB0, 0x07, 0x64}, {0x80, 0x3C, 0x00}};

int Process(jack_nframes_t frames, void* arg)
{
    auto& source = *static_cast<Source*>(arg);
    jack_port_t* port = source.port.load();
    if (port == nullptr) return 0;
    void* buffer = jack_port_get_buffer(port, frames);
    jack_midi_clear_buffer(buffer);
    if (source.go.load()) {
        std::size_t next = source.written.load(std::memory_order_relaxed);
        while (next < source.events.size()) {
            const Event& event = source.events[next];
            if (jack_midi_event_write(buffer, 0, event.bytes.data(), event.bytes.size()) != 0) break;
            ++next;
        }
        source.written.store(next);
    }
    const std::uint32_t wanted = source.steadyWanted.load();
    while (source.steadySent != wanted) {
        const auto& message = kPattern[source.steadySent % 3];
        if (jack_midi_event_write(buffer, 0, message, 3) != 0) break;
        ++source.steadySent;
    }
    source.cycles.fetch_add(1);
    return 0;
}

bool IsOption(const char* arg)
{
    return std::strncmp(arg, "--", 2) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    tool::CommonOptions options{"", kTool, ""};
    bool steady = false;
    bool send = false;
    unsigned long intervalMs = 100;
    unsigned long timeout = 10;
    Source source;

    const int parsed = tool::ParseArguments(kTool, kUsage, argc, argv, options, [&](const std::string& arg, int& i) {
        std::string text;
        if (arg == "--steady") {
            steady = true;
        } else if (arg == "--interval-ms") {
            if (!tool::TakeValue(argc, argv, i, text) || !tool::ParseUnsigned(text, intervalMs) || intervalMs == 0)
                return std::string("--interval-ms needs a whole number above 0");
        } else if (arg == "--timeout") {
            if (!tool::TakeValue(argc, argv, i, text) || !tool::ParseUnsigned(text, timeout))
                return std::string("--timeout needs a whole number of seconds");
        } else if (arg == "--send") {
            send = true;
            while (i + 1 < argc && !IsOption(argv[i + 1])) {
                Event event;
                if (!tool::ParseHexBytes(argv[++i], event.bytes)) return "not hex bytes: '" + std::string(argv[i]) + "'";
                source.events.push_back(std::move(event));
            }
            if (source.events.empty()) return std::string("--send needs at least one message");
        } else {
            return "unknown argument '" + arg + "' (see --help)";
        }
        return std::string();
    });
    if (parsed >= 0) return parsed;
    if (steady == send) return tool::Fail(kTool, "give exactly one of --steady and --send (see --help)");

    std::string error;
    jack_client_t* jack = tool::OpenClient(options.server, options.client, error);
    if (jack == nullptr) return tool::Fail(kTool, error);
    if (!tool::StartWithPort(jack, Process, &source, "out", false, source.port, options.connect, error))
        return tool::Fail(kTool, error);
    jack_port_t* port = source.port.load();

    int result = 0;
    using Clock = std::chrono::steady_clock;
    if (send) {
        const auto deadline = Clock::now() + std::chrono::seconds(timeout);
        while (jack_port_connected(port) == 0 && !tool::Stopping()) {
            if (Clock::now() > deadline) {
                result = tool::Fail(kTool, "'out' was not connected within " + std::to_string(timeout) + " s");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (result == 0 && !tool::Stopping()) {
            source.go.store(true);
            while (source.written.load() < source.events.size() && !tool::Stopping())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Two more cycles: the last events have left the port by then.
            const std::uint64_t seen = source.cycles.load();
            while (source.cycles.load() < seen + 2 && !tool::Stopping())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    } else {
        auto next = Clock::now();
        while (!tool::Stopping()) {
            next += std::chrono::milliseconds(intervalMs);
            std::this_thread::sleep_until(next);
            source.steadyWanted.fetch_add(1);
        }
    }
    if (tool::ServerGone()) return tool::Fail(kTool, "the JACK server went away");
    jack_client_close(jack);
    return result;
}
