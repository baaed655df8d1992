// midi-monitor: a JACK client with one MIDI input port `in` that prints each
// event it receives as "<frame time> <hex bytes>".
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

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

// Bytes from the process thread to the main thread: one writer, one
// reader, each record published whole with a release store.
class ByteRing {
public:
    static constexpr std::size_t kSize = 1 << 20;

    std::size_t Free() const { return kSize - (tail_.load(std::memory_order_relaxed) - head_.load(std::memory_order_acquire)); }
    void Write(const void* first, std::size_t firstSize, const void* second, std::size_t secondSize)
    {
        std::size_t at = tail_.load(std::memory_order_relaxed);
        Copy(at, first, firstSize);
        Copy(at + firstSize, second, secondSize);
        tail_.store(at + firstSize + secondSize, std::memory_order_release);
    }
    std::size_t Ready() const { return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_relaxed); }
    void Peek(void* into, std::size_t size) const
    {
        const std::size_t at = head_.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < size; ++i) static_cast<char*>(into)[i] = bytes_[(at + i) % kSize];
    }
    void Skip(std::size_t size) { head_.store(head_.load(std::memory_order_relaxed) + size, std::memory_order_release); }

private:
    void Copy(std::size_t at, const void* from, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) bytes_[(at + i) % kSize] = static_cast<const char*>(from)[i];
    }
    std::vector<char> bytes_ = std::vector<char>(kSize);
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
};

struct Monitor {
    jack_client_t* client = nullptr;
    std::atomic<jack_port_t*> port{nullptr};  // set once the client is active
    ByteRing ring;
    std::atomic<std::uint32_t> dropped{0};
};

// Process thread: copies each event into the ring for the main thread.
int Process(jack_nframes_t frames, void* arg)
{
    auto& monitor = *static_cast<Monitor*>(arg);
    jack_port_t* port = monitor.port.load();
    if (port == nullptr) return 0;
    void* buffer = jack_port_get_buffer(port, frames);
    const jack_nframes_t cycleStart = jack_last_frame_time(monitor.client);
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0) continue;
        const Header header{cycleStart + event.time, static_cast<std::uint32_t>(event.size)};
        if (monitor.ring.Free() < sizeof header + event.size) {
            monitor.dropped.fetch_add(1);
            continue;
        }
        monitor.ring.Write(&header, sizeof header, event.buffer, event.size);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    tool::CommonOptions options{"", kTool, ""};
    unsigned long count = 0;
    unsigned long timeout = 0;
    bool counting = false;

    const int parsed = tool::ParseArguments(kTool, kUsage, argc, argv, options, [&](const std::string& arg, int& i) {
        std::string text;
        if (arg == "--count") {
            if (!tool::TakeValue(argc, argv, i, text) || !tool::ParseUnsigned(text, count) || count == 0)
                return std::string("--count needs a whole number above 0");
            counting = true;
        } else if (arg == "--timeout") {
            if (!tool::TakeValue(argc, argv, i, text) || !tool::ParseUnsigned(text, timeout) || timeout == 0)
                return std::string("--timeout needs a whole number of seconds above 0");
        } else {
            return "unknown argument '" + arg + "' (see --help)";
        }
        return std::string();
    });
    if (parsed >= 0) return parsed;

    std::string error;
    jack_client_t* jack = tool::OpenClient(options.server, options.client, error);
    if (jack == nullptr) return tool::Fail(kTool, error);
    Monitor monitor;
    monitor.client = jack;
    if (!tool::StartWithPort(jack, Process, &monitor, "in", true, monitor.port, options.connect, error))
        return tool::Fail(kTool, error);

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(timeout);
    unsigned long seen = 0;
    bool timedOut = false;
    std::vector<std::uint8_t> bytes;
    while (!(counting && seen >= count) && !tool::Stopping()) {
        Header header;
        if (monitor.ring.Ready() >= sizeof header) {
            monitor.ring.Peek(&header, sizeof header);
            monitor.ring.Skip(sizeof header);
            bytes.resize(header.size);
            monitor.ring.Peek(bytes.data(), header.size);
            monitor.ring.Skip(header.size);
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
    if (monitor.dropped.load() != 0)
        return tool::Fail(kTool, std::to_string(monitor.dropped.load()) + " events dropped: printing fell behind");
    if (serverGone) return tool::Fail(kTool, "the JACK server went away");
    if (timedOut && counting)
        return tool::Fail(kTool, "timed out after " + std::to_string(seen) + " of " + std::to_string(count) + " events");
    return 0;
}
