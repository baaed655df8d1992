// midi-monitor: a JACK client with one MIDI input port `in` that prints each
// event it receives as "<frame time> <hex bytes>".
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "jack_tool.h"

namespace {

constexpr const char* kTool = "midi-monitor";

constexpr const char* kUsage =
    "usage: midi-monitor [--server NAME] [--client NAME] [--connect PORT]\n"
    "                    [--count N] [--timeout SECONDS]\n"
    "  prints one line per event received on `in`: <frame time> <hex bytes>\n"
    "  --count N         exit after N events\n"
    "  --timeout SECONDS exit after this long; an error if --count was not reached\n"
    "  --connect PORT    connect PORT to `in`\n"
    "  --server NAME     JACK server name (default: the default server)\n"
    "  --client NAME     client name (default: midi-monitor)\n";

struct Header {
    std::uint32_t frame;
    std::uint32_t size;
};

struct Monitor {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    jack_ringbuffer_t* ring = nullptr;
    std::atomic<std::uint32_t> dropped{0};
};

// Process thread: copies each event into the ring for the main thread.
int Process(jack_nframes_t frames, void* arg)
{
    auto& monitor = *static_cast<Monitor*>(arg);
    void* buffer = jack_port_get_buffer(monitor.port, frames);
    const jack_nframes_t cycleStart = jack_last_frame_time(monitor.client);
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0) continue;
        const Header header{cycleStart + event.time, static_cast<std::uint32_t>(event.size)};
        if (jack_ringbuffer_write_space(monitor.ring) < sizeof header + event.size) {
            monitor.dropped.fetch_add(1);
            continue;
        }
        jack_ringbuffer_write(monitor.ring, reinterpret_cast<const char*>(&header), sizeof header);
        jack_ringbuffer_write(monitor.ring, reinterpret_cast<const char*>(event.buffer), event.size);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string server;
    std::string client = kTool;
    std::string connect;
    unsigned long count = 0;
    unsigned long timeout = 0;
    bool counting = false;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--server") {
            if (!value(server)) return tool::Fail(kTool, "--server needs a name");
        } else if (arg == "--client") {
            if (!value(client) || client.empty()) return tool::Fail(kTool, "--client needs a name");
        } else if (arg == "--connect") {
            if (!value(connect)) return tool::Fail(kTool, "--connect needs a port");
        } else if (arg == "--count") {
            if (!value(text) || !tool::ParseUnsigned(text, count) || count == 0)
                return tool::Fail(kTool, "--count needs a whole number above 0");
            counting = true;
        } else if (arg == "--timeout") {
            if (!value(text) || !tool::ParseUnsigned(text, timeout) || timeout == 0)
                return tool::Fail(kTool, "--timeout needs a whole number of seconds above 0");
        } else {
            return tool::Fail(kTool, "unknown argument '" + arg + "' (see --help)");
        }
    }

    std::string error;
    jack_client_t* jack = tool::OpenClient(server, client, error);
    if (jack == nullptr) return tool::Fail(kTool, error);
    Monitor monitor;
    monitor.client = jack;
    monitor.ring = jack_ringbuffer_create(1 << 20);
    monitor.port = jack_port_register(jack, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (monitor.ring == nullptr || monitor.port == nullptr) {
        jack_client_close(jack);
        return tool::Fail(kTool, "cannot register port 'in'");
    }
    jack_set_process_callback(jack, Process, &monitor);
    tool::CatchStopSignals();
    tool::StopOnShutdown(jack);
    if (jack_activate(jack) != 0) {
        jack_client_close(jack);
        return tool::Fail(kTool, "cannot activate the client");
    }
    if (!connect.empty() && jack_connect(jack, connect.c_str(), jack_port_name(monitor.port)) != 0) {
        jack_client_close(jack);
        return tool::Fail(kTool, "cannot connect '" + connect + "'");
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(timeout);
    unsigned long seen = 0;
    bool timedOut = false;
    std::vector<std::uint8_t> bytes;
    while (!(counting && seen >= count) && !tool::Stopping()) {
        Header header;
        const std::size_t ready = jack_ringbuffer_read_space(monitor.ring);
        // The header may be there before its bytes: take both or neither.
        if (ready >= sizeof header &&
            jack_ringbuffer_peek(monitor.ring, reinterpret_cast<char*>(&header), sizeof header) == sizeof header &&
            ready >= sizeof header + header.size) {
            jack_ringbuffer_read_advance(monitor.ring, sizeof header);
            bytes.resize(header.size);
            jack_ringbuffer_read(monitor.ring, reinterpret_cast<char*>(bytes.data()), header.size);
            std::printf("%s\n", tool::FormatEvent(header.frame, bytes.data(), bytes.size()).c_str());
            std::fflush(stdout);
            ++seen;
            continue;
        }
        if (timeout != 0 && Clock::now() > deadline) {
            timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool serverGone = tool::ServerGone();
    if (!serverGone) jack_client_close(jack);
    jack_ringbuffer_free(monitor.ring);
    if (monitor.dropped.load() != 0)
        return tool::Fail(kTool, std::to_string(monitor.dropped.load()) + " events dropped: printing fell behind");
    if (serverGone) return tool::Fail(kTool, "the JACK server went away");
    if (timedOut && counting)
        return tool::Fail(kTool, "timed out after " + std::to_string(seen) + " of " + std::to_string(count) + " events");
    return 0;
}
