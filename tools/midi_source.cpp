// midi-source: a JACK client with one MIDI output port `out` that sends
// given messages once, a steady pattern until stopped, or a load of
// numbered messages.
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "jack_tool.h"
#include "numbered_messages.h"

namespace {

constexpr const char* kTool = "midi-source";

constexpr const char* kUsage =
    "usage: midi-source [--server NAME] [--client NAME] [--connect PORT] [--pretty-name NAME]\n"
    "                   (--steady [--interval-ms N] | --send HEX... | --load K --cycles N)\n"
    "                   [--go-on-signal] [--timeout SECONDS]\n"
    "  --steady          send note on, controller, note off, repeating, until stopped\n"
    "  --interval-ms N   time between steady messages (default 100)\n"
    "  --send HEX...     send each argument as one event of hex bytes (\"90 3C 64\"),\n"
    "                    once `out` is connected, then exit\n"
    "  --load K          send K numbered messages per cycle, spread over the cycle,\n"
    "  --cycles N        for N cycles once `out` is connected, then exit\n"
    "  --go-on-signal    (--send, --load) once connected, send an active sensing\n"
    "                    byte (FE) each cycle until SIGUSR1, then the messages\n"
    "  --timeout SECONDS how long --send and --load wait for a connection and the\n"
    "                    signal (default 10)\n"
    "  --connect PORT    connect `out` to PORT\n"
    "  --pretty-name NAME give `out` this pretty name (JACK metadata)\n"
    "  --server NAME     JACK server name (default: the default server)\n"
    "  --client NAME     client name (default: midi-source)\n"
    "--send and --load print one line per cycle they sent in (--load: every\n"
    "cycle of the load, with the messages the port took):\n"
    "  cycle <frame time> <first message> <messages>\n";

struct Event {
    std::vector<std::uint8_t> bytes;
};

// One cycle that sent: its frame time, its first message (index or number)
// and how many messages the port took.
struct SentCycle {
    std::uint32_t frame;
    std::uint32_t first;
    std::uint32_t count;
};

// The main thread and the JACK process callback share this object. Plain fields are either filled
// in before activation and then only read, or touched by the callback alone; what changes while
// both run is atomic.
struct Source {
    jack_client_t* client = nullptr;
    std::atomic<jack_port_t*> port{nullptr};  // set once the client is active
    std::vector<Event> events;  // built before activation, read by the process thread
    std::atomic<bool> connected{false};  // --send, --load: out is connected
    std::atomic<bool> go{false};         // ... and the messages may go
    // Counts whole events with --send but finished cycles with --load, so the total that main
    // waits for is chosen in the same unit.
    std::atomic<std::size_t> written{0};
    std::atomic<std::uint64_t> cycles{0};
    // Steady mode: the main thread asks for one message per tick.
    std::atomic<std::uint32_t> steadyWanted{0};
    // Only the process callback touches this, so it needs no atomic; it chases steadyWanted.
    std::uint32_t steadySent = 0;
    // Load mode: K per cycle for `loadCycles` cycles.
    std::uint32_t perCycle = 0;
    std::uint32_t loadCycles = 0;
    // What went out, per cycle; sized before activation.
    std::vector<SentCycle> sent;
    // Entries of `sent` below this count are complete and may be read by the main thread.
    std::atomic<std::size_t> sentCount{0};
};

std::atomic<bool> g_signalled{false};

const std::uint8_t kPattern[][3] = {{0x90, 0x3C, 0x64}, {0xB0, 0x07, 0x64}, {0x80, 0x3C, 0x00}};
const std::uint8_t kActiveSensing = 0xFE;

// Runs in the process callback, the only writer, so a relaxed read of its own count is enough. The
// entry is filled in before the release store raises the count, so a reader that acquires the
// count never sees a half-written entry.
void Record(Source& source, jack_nframes_t frame, std::uint32_t first, std::uint32_t count)
{
    const std::size_t at = source.sentCount.load(std::memory_order_relaxed);
    if (at >= source.sent.size()) return;
    source.sent[at] = {frame, first, count};
    source.sentCount.store(at + 1, std::memory_order_release);
}

// Sends as many events as the port takes, all at frame 0, and resumes from `written` in the next
// cycle. With 5 events and room for 3, the first cycle records first 0, count 3, and the next
// first 3, count 2.
void SendEvents(Source& source, void* buffer)
{
    const std::size_t first = source.written.load(std::memory_order_relaxed);
    std::size_t next = first;
    while (next < source.events.size()) {
        const Event& event = source.events[next];
        if (jack_midi_event_write(buffer, 0, event.bytes.data(), event.bytes.size()) != 0) break;
        ++next;
    }
    if (next != first)
        Record(source, jack_last_frame_time(source.client), static_cast<std::uint32_t>(first),
               static_cast<std::uint32_t>(next - first));
    // Stored after Record, so once main sees the full total, the record of the last events is
    // already there.
    source.written.store(next);
}

// Sends one cycle's block of numbers. Unlike SendEvents it does not retry: with K = 4, cycle 2
// covers 8 to 11, and if the port takes only three, count 3 is recorded, 11 is never sent and the
// next cycle starts at 12. The gap shows in the printed count.
void SendLoad(Source& source, void* buffer, jack_nframes_t frames)
{
    const std::size_t cycle = source.written.load(std::memory_order_relaxed);
    if (cycle >= source.loadCycles) return;
    const auto first = static_cast<std::uint32_t>(cycle * source.perCycle);
    std::uint32_t taken = 0;
    for (std::uint32_t i = 0; i < source.perCycle; ++i) {
        const auto bytes = numbered::Encode(first + i);
        // JACK wants events in time order within the cycle. Offsets rise with i and stay below
        // `frames`: 4 messages in 256 frames go at 0, 64, 128 and 192.
        if (jack_midi_event_write(buffer, numbered::Offset(i, source.perCycle, frames), bytes.data(), 3) != 0) break;
        ++taken;
    }
    Record(source, jack_last_frame_time(source.client), first, taken);
    source.written.store(cycle + 1);
}

// JACK calls this once per cycle on its own thread, so it must not block, allocate or print; it
// only exchanges counters and flags with main.
int Process(jack_nframes_t frames, void* arg)
{
    auto& source = *static_cast<Source*>(arg);
    jack_port_t* port = source.port.load();
    // The callback can run before the port has been stored; such a cycle sends nothing and is not
    // counted.
    if (port == nullptr) return 0;
    void* buffer = jack_port_get_buffer(port, frames);
    // An output buffer must be cleared in each cycle before events are written, or old contents
    // could go out again.
    jack_midi_clear_buffer(buffer);
    // `go` is tested first, so the sensing bytes stop in the same cycle in which the messages
    // start.
    if (source.go.load()) {
        if (source.perCycle != 0) SendLoad(source, buffer, frames);
        else SendEvents(source, buffer);
    } else if (source.connected.load()) {
        // Ticks until the signal: whoever listens sees the link carry data.
        jack_midi_event_write(buffer, 0, &kActiveSensing, 1);
    }
    const std::uint32_t wanted = source.steadyWanted.load();
    // Catches up with all ticks since the last cycle: with 3 sent and 5 wanted, pattern entries 0
    // and 1 go out now. A message the port refuses stays due for the next cycle. In the other
    // modes both counters stay 0.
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

// Waits for the condition; false (with a one-line error) after the deadline
// or when stopped.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::steady_clock::time_point deadline, const char* what, int& result)
{
    // The condition is tested before the stop flag and the deadline, so one that already holds
    // succeeds even when time has run out.
    while (!condition()) {
        // `result` is left alone here, so a requested stop during a wait does not turn into a
        // failure exit code.
        if (tool::Stopping()) return false;
        if (std::chrono::steady_clock::now() > deadline) {
            result = tool::Fail(kTool, what);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    tool::CommonOptions options{"", kTool, "", ""};
    bool steady = false;
    bool send = false;
    bool goOnSignal = false;
    unsigned long intervalMs = 100;
    unsigned long timeout = 10;
    unsigned long load = 0;
    unsigned long loadCycles = 0;
    Source source;

    // The handler returns the error text for a bad argument and an empty string for one it
    // accepted. It moves `i` past the values it consumes.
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
            // Takes arguments up to the next one that starts with "--", leaving `i` on the last
            // one taken. Each argument becomes one event, so "90 3C 64" "80 3C 00" gives two.
            while (i + 1 < argc && !IsOption(argv[i + 1])) {
                Event event;
                if (!tool::ParseHexBytes(argv[++i], event.bytes)) return "not hex bytes: '" + std::string(argv[i]) + "'";
                source.events.push_back(std::move(event));
            }
            if (source.events.empty()) return std::string("--send needs at least one message");
        } else if (arg == "--load") {
            if (!tool::TakeValue(argc, argv, i, text) || !tool::ParseUnsigned(text, load) || load == 0)
                return std::string("--load needs a whole number of messages per cycle above 0");
        } else if (arg == "--cycles") {
            if (!tool::TakeValue(argc, argv, i, text) || !tool::ParseUnsigned(text, loadCycles) || loadCycles == 0)
                return std::string("--cycles needs a whole number above 0");
        } else if (arg == "--go-on-signal") {
            goOnSignal = true;
        } else {
            return "unknown argument '" + arg + "' (see --help)";
        }
        return std::string();
    });
    // A negative value means carry on; anything else is the exit code.
    if (parsed >= 0) return parsed;
    // A zero --load was refused during parsing, so a nonzero `load` means that the option was
    // given.
    if (int(steady) + int(send) + int(load != 0) != 1)
        return tool::Fail(kTool, "give exactly one of --steady, --send and --load (see --help)");
    if ((load != 0) != (loadCycles != 0)) return tool::Fail(kTool, "--load and --cycles go together (see --help)");
    // Numbers repeat from kSpace on, which is 3 * 16 * 16384 = 786432. 1000 messages for 786
    // cycles make 786000 and pass; 787 cycles make 787000 and are refused.
    if (loadCycles * load >= numbered::kSpace)
        return tool::Fail(kTool, "--load times --cycles must stay below " + std::to_string(numbered::kSpace));
    if (goOnSignal && steady) return tool::Fail(kTool, "--go-on-signal goes with --send or --load (see --help)");
    source.perCycle = static_cast<std::uint32_t>(load);
    source.loadCycles = static_cast<std::uint32_t>(loadCycles);
    // Sized here so that Record never allocates in the process callback. One slot per event is
    // enough for --send, since a cycle is recorded only if it sent at least one.
    source.sent.resize(load != 0 ? loadCycles : source.events.size());

    // Without a handler SIGUSR1 would end the process. The flag stays set, so a signal that comes
    // before the connection still counts once `out` is connected.
    if (goOnSignal) {
        struct sigaction action {};
        action.sa_handler = [](int) { g_signalled.store(true); };
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, nullptr);
    }

    std::string error;
    jack_client_t* jack = tool::OpenClient(options.server, options.client, error);
    if (jack == nullptr) return tool::Fail(kTool, error);
    // Must be set before the client starts, because the callback asks this client for the frame
    // time.
    source.client = jack;
    if (!tool::StartWithPort(jack, Process, &source, "out", false, source.port, options, error))
        return tool::Fail(kTool, error);
    jack_port_t* port = source.port.load();

    int result = 0;
    using Clock = std::chrono::steady_clock;
    if (steady) {
        auto next = Clock::now();
        while (!tool::Stopping()) {
            // Steps from the previous due time, not from now, so delays do not add up and late
            // ticks are made good.
            next += std::chrono::milliseconds(intervalMs);
            std::this_thread::sleep_until(next);
            source.steadyWanted.fetch_add(1);
        }
    } else {
        // One deadline covers both waits: with a timeout of 10 s and a connection after 7 s, 3 s
        // remain for the signal.
        const auto deadline = Clock::now() + std::chrono::seconds(timeout);
        const std::size_t total = load != 0 ? loadCycles : source.events.size();
        if (WaitFor([&] { return jack_port_connected(port) != 0; }, deadline,
                    ("'out' was not connected within " + std::to_string(timeout) + " s").c_str(), result)) {
            source.connected.store(true);
            if (!goOnSignal || WaitFor([] { return g_signalled.load(); }, deadline,
                                       ("no SIGUSR1 within " + std::to_string(timeout) + " s").c_str(), result)) {
                source.go.store(true);
                while (source.written.load() < total && !tool::Stopping())
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                // Two more cycles: the last events have left the port by then.
                const std::uint64_t seen = source.cycles.load();
                while (source.cycles.load() < seen + 2 && !tool::Stopping())
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        // Pairs with the release store in Record. After an early stop this prints the cycles
        // recorded so far.
        const std::size_t sent = source.sentCount.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < sent; ++i)
            std::printf("cycle %u %u %u\n", source.sent[i].frame, source.sent[i].first, source.sent[i].count);
        std::fflush(stdout);
    }
    // Checked after printing, so the cycle lines come out even if the server is gone; this failure
    // then replaces `result`.
    if (tool::ServerGone()) return tool::Fail(kTool, "the JACK server went away");
    jack_client_close(jack);
    return result;
}
