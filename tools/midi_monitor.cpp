// midi-monitor: a JACK client with one MIDI input port `in` that prints each
// event it receives as "<frame time> <hex bytes>", or follows numbered
// messages cycle by cycle.
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "jack_tool.h"
#include "numbered_messages.h"

namespace {

constexpr const char* kTool = "midi-monitor";

constexpr const char* kUsage =
    "usage: midi-monitor [--server NAME] [--client NAME] [--connect PORT] [--pretty-name NAME]\n"
    "                    [--count N [--linger MS]] [--timeout SECONDS] [--ready | --numbered K]\n"
    "  prints one line per event received on `in`: <frame time> <hex bytes>\n"
    "  --count N         exit after N events (numbered messages with --numbered)\n"
    "  --linger MS       after --count, go on listening MS milliseconds: an event\n"
    "                    that counts arriving then is an error (a duplicate, say)\n"
    "  --timeout SECONDS exit after this long; an error if --count was not reached\n"
    "  --ready           print \"ready\" at the first active sensing byte (FE) and\n"
    "                    leave out the ones before any other event (see midi-source\n"
    "                    --go-on-signal)\n"
    "  --numbered K      expect numbered messages sent K per cycle (midi-source --load),\n"
    "                    active sensing as with --ready; print one line per cycle they\n"
    "                    arrived in: cycle <frame time> <first message> <messages>,\n"
    "                    a line late <frame time> for a cycle that began late or\n"
    "                    after an xrun report (late <frame time> due <frame time>\n"
    "                    when it did not begin where the one before ended: the\n"
    "                    second is where it was due), and at the end:\n"
    "                    summary received R disorder D misplaced M foreign F\n"
    "                    (D: numbers before a higher one, M: at another frame than\n"
    "                    sent in a cycle not marked late, F: other messages)\n"
    "  with --ready or --numbered, last: xruns X late L (L: cycles that did not\n"
    "                    begin where the one before ended, once events came)\n"
    "  --connect PORT    connect PORT to `in`\n"
    "  --pretty-name NAME give `in` this pretty name (JACK metadata)\n"
    "  --server NAME     JACK server name (default: the default server)\n"
    "  --client NAME     client name (default: midi-monitor)\n";

struct Header {
    std::uint32_t cycleStart;  // frame time of the cycle
    std::uint32_t time;        // frame in the cycle
    std::uint32_t frames;      // the cycle's length
    std::uint32_t size;
    // Numbered: set on a record of no bytes that marks a cycle whose frame
    // times tell nothing exact (late, or an xrun reported just before it).
    // Its `time` is then where the cycle was due to begin.
    std::uint32_t marked;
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
    std::atomic<std::uint32_t> xruns{0};
    // Cycles that did not begin where the one before ended, once events
    // came: our process ran late (its frame time is the next cycle's) or the
    // server skipped us. Frame times tell nothing exact then.
    std::atomic<std::uint32_t> late{0};
    std::uint32_t nextStart = 0;  // process thread only
    bool heard = false;           // process thread only
    bool marking = false;         // --numbered: late cycles are marked
    std::uint32_t xrunsSeen = 0;  // process thread only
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
    const bool late = monitor.heard && cycleStart != monitor.nextStart;
    if (late) monitor.late.fetch_add(1);
    const std::uint32_t xruns = monitor.xruns.load();
    if (monitor.marking && monitor.heard && (late || xruns != monitor.xrunsSeen) &&
        monitor.ring.Free() >= sizeof(Header)) {
        const Header mark{cycleStart, monitor.nextStart, frames, 0, 1};
        monitor.ring.Write(&mark, sizeof mark, nullptr, 0);
    }
    monitor.xrunsSeen = xruns;
    monitor.heard = monitor.heard || count != 0;
    monitor.nextStart = cycleStart + frames;
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0) continue;
        const Header header{cycleStart, event.time, frames, static_cast<std::uint32_t>(event.size), 0};
        if (monitor.ring.Free() < sizeof header + event.size) {
            monitor.dropped.fetch_add(1);
            continue;
        }
        monitor.ring.Write(&header, sizeof header, event.buffer, event.size);
    }
    return 0;
}

// What the main thread makes of the events, in order.
class Report {
public:
    Report(bool ready, std::uint32_t perCycle) : ready_(ready || perCycle != 0), perCycle_(perCycle) {}

    // Prints or tallies one event; true when it counts towards --count.
    bool Take(const Header& header, const std::vector<std::uint8_t>& bytes)
    {
        if (header.marked != 0) {
            Flush();
            std::string line = "late " + std::to_string(header.cycleStart);
            // Where the server skipped cycles of ours (or woke us twice in
            // one), what they carried may be lost for us: from where ours
            // was due.
            if (header.time != header.cycleStart) line += " due " + std::to_string(header.time);
            Print(line);
            markedCycle_ = header.cycleStart;
            return false;
        }
        const bool tick = bytes.size() == 1 && bytes[0] == 0xFE;
        if (tick && ready_ && (ticking_ || perCycle_ != 0)) {
            if (!readySaid_) Print("ready");
            readySaid_ = true;
            return false;
        }
        ticking_ = false;
        if (perCycle_ == 0) {
            Print(tool::FormatEvent(header.cycleStart + header.time, bytes.data(), bytes.size()));
            return true;
        }
        const std::int64_t number = numbered::Decode(bytes.data(), bytes.size());
        if (number < 0) {
            ++foreign_;
            return false;
        }
        ++received_;
        if (number <= highest_) ++disorder_;
        highest_ = std::max(highest_, number);
        const auto n = static_cast<std::uint32_t>(number);
        if (std::int64_t{header.cycleStart} != markedCycle_ && header.time != numbered::Offset(n % perCycle_, perCycle_, header.frames))
            ++misplaced_;
        if (open_ && header.cycleStart == cycle_ && n == first_ + count_) {
            ++count_;
        } else {
            Flush();
            open_ = true;
            cycle_ = header.cycleStart;
            first_ = n;
            count_ = 1;
        }
        return true;
    }

    // With --ready or --numbered: the last cycle, the summary, and how
    // many cycles ran late.
    void Finish(std::uint32_t xruns, std::uint32_t late)
    {
        if (!ready_) return;
        Flush();
        if (perCycle_ != 0)
            Print("summary received " + std::to_string(received_) + " disorder " + std::to_string(disorder_) +
                  " misplaced " + std::to_string(misplaced_) + " foreign " + std::to_string(foreign_));
        Print("xruns " + std::to_string(xruns) + " late " + std::to_string(late));
    }

private:
    static void Print(const std::string& line)
    {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    void Flush()
    {
        if (open_)
            Print("cycle " + std::to_string(cycle_) + " " + std::to_string(first_) + " " + std::to_string(count_));
        open_ = false;
    }

    const bool ready_;
    const std::uint32_t perCycle_;
    bool ticking_ = true;  // no event but ticks so far
    bool readySaid_ = false;
    // Numbered: the cycle being gathered and the tallies.
    bool open_ = false;
    std::uint32_t cycle_ = 0;
    std::uint32_t first_ = 0;
    std::uint32_t count_ = 0;
    std::int64_t highest_ = -1;
    std::int64_t markedCycle_ = -1;  // the frame time of the latest cycle marked late
    unsigned long received_ = 0;
    unsigned long disorder_ = 0;
    unsigned long misplaced_ = 0;
    unsigned long foreign_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    tool::CommonOptions options{"", kTool, "", ""};
    unsigned long count = 0;
    unsigned long timeout = 0;
    unsigned long perCycle = 0;
    unsigned long linger = 0;
    bool counting = false;
    bool ready = false;

    const int parsed = tool::ParseArguments(kTool, kUsage, argc, argv, options, [&](const std::string& arg, int& i) {
        std::string text;
        if (arg == "--count") {
            if (!tool::TakeValue(argc, argv, i, text) || !tool::ParseUnsigned(text, count) || count == 0)
                return std::string("--count needs a whole number above 0");
            counting = true;
        } else if (arg == "--linger") {
            if (!tool::TakeValue(argc, argv, i, text) || !tool::ParseUnsigned(text, linger) || linger == 0)
                return std::string("--linger needs a whole number of milliseconds above 0");
        } else if (arg == "--timeout") {
            if (!tool::TakeValue(argc, argv, i, text) || !tool::ParseUnsigned(text, timeout) || timeout == 0)
                return std::string("--timeout needs a whole number of seconds above 0");
        } else if (arg == "--ready") {
            ready = true;
        } else if (arg == "--numbered") {
            if (!tool::TakeValue(argc, argv, i, text) || !tool::ParseUnsigned(text, perCycle) || perCycle == 0)
                return std::string("--numbered needs a whole number of messages per cycle above 0");
        } else {
            return "unknown argument '" + arg + "' (see --help)";
        }
        return std::string();
    });
    if (parsed >= 0) return parsed;
    if (linger != 0 && !counting) return tool::Fail(kTool, "--linger needs --count");

    std::string error;
    jack_client_t* jack = tool::OpenClient(options.server, options.client, error);
    if (jack == nullptr) return tool::Fail(kTool, error);
    Monitor monitor;
    monitor.client = jack;
    monitor.marking = perCycle != 0;
    jack_set_xrun_callback(
        jack,
        [](void* arg) {
            static_cast<Monitor*>(arg)->xruns.fetch_add(1);
            return 0;
        },
        &monitor);
    if (!tool::StartWithPort(jack, Process, &monitor, "in", true, monitor.port, options, error))
        return tool::Fail(kTool, error);

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(timeout);
    unsigned long seen = 0;
    bool timedOut = false;
    std::vector<std::uint8_t> bytes;
    Report report(ready, static_cast<std::uint32_t>(perCycle));
    // Once the count is reached, what comes within --linger is still read,
    // so that one event too many shows instead of ending unread.
    std::optional<Clock::time_point> lingerEnd;
    while (!tool::Stopping()) {
        if (counting && seen >= count) {
            if (!lingerEnd) lingerEnd = Clock::now() + std::chrono::milliseconds(linger);
            if (Clock::now() >= *lingerEnd) break;
        }
        Header header;
        if (monitor.ring.Ready() >= sizeof header) {
            monitor.ring.Peek(&header, sizeof header);
            monitor.ring.Skip(sizeof header);
            bytes.resize(header.size);
            monitor.ring.Peek(bytes.data(), header.size);
            monitor.ring.Skip(header.size);
            if (report.Take(header, bytes)) ++seen;
            continue;
        }
        if (timeout != 0 && Clock::now() > deadline) {
            timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool serverGone = tool::ServerGone();
    report.Finish(monitor.xruns.load(), monitor.late.load());
    if (!serverGone) jack_client_close(jack);
    if (monitor.dropped.load() != 0)
        return tool::Fail(kTool, std::to_string(monitor.dropped.load()) + " events dropped: printing fell behind");
    if (serverGone) return tool::Fail(kTool, "the JACK server went away");
    if (timedOut && counting && seen < count)
        return tool::Fail(kTool, "timed out after " + std::to_string(seen) + " of " + std::to_string(count) + " events");
    if (counting && seen > count)
        return tool::Fail(kTool, std::to_string(seen - count) + " events more than --count " + std::to_string(count));
    return 0;
}
