// alsa-bench: the delay the router adds on the ALSA sequencer, and what it
// loses, against a direct subscription and a forwarder built on RtMidi's
// ALSA API, all fed by one generator port with the same messages. The
// sequencer stamps each event as it reaches the sink's port, so the sink's
// own scheduling does not enter the figures. Each forwarder runs on an idle
// machine, then beside CPU-bound processes; its sequencer writes are
// counted per forwarded message, and for the router's reader its polls,
// reads and time on the processor per message (with --split, the part of
// that time spent in its writes and in handing each message on). Each run
// ends with whether the goals held. Run it where /dev/snd/seq is (make
// bench runs it inside the steady test guest, on the ordinary and the
// real-time kernel).
#include <alsa/asoundlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_numbers.h"
#include "midi_link.h"
#include "numbered_events.h"
#include "realtime.h"
#include "write_counter.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kTool = "alsa-bench";
enum Setup { kDirect, kRouter, kRtMidi, kSetups };
constexpr const char* kPortNames[kSetups] = {"direct", "router", "rtmidi"};
constexpr const char* kSetupNames[kSetups] = {"direct subscription", "router", "RtMidi forwarder"};

// A client with a port; the sink's ports are stamped by its queue.
struct Client {
    snd_seq_t* seq = nullptr;
    int id = -1;
    int queue = -1;

    bool Open(const char* name)
    {
        if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return false;
        snd_seq_set_client_name(seq, name);
        id = snd_seq_client_id(seq);
        return id >= 0;
    }
    int Port(const char* name, unsigned capability, bool stamped)
    {
        snd_seq_port_info_t* info;
        snd_seq_port_info_alloca(&info);
        snd_seq_port_info_set_name(info, name);
        snd_seq_port_info_set_capability(info, capability);
        snd_seq_port_info_set_type(info, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (stamped) {
            snd_seq_port_info_set_timestamping(info, 1);
            snd_seq_port_info_set_timestamp_real(info, 1);
            snd_seq_port_info_set_timestamp_queue(info, queue);
        }
        return snd_seq_create_port(seq, info) < 0 ? -1 : snd_seq_port_info_get_port(info);
    }
    ~Client()
    {
        if (seq != nullptr) snd_seq_close(seq);
    }
};

int ClientNamed(snd_seq_t* seq, const std::string& name)
{
    snd_seq_client_info_t* info;
    snd_seq_client_info_alloca(&info);
    snd_seq_client_info_set_client(info, -1);
    while (snd_seq_query_next_client(seq, info) >= 0)
        if (name == snd_seq_client_info_get_name(info)) return snd_seq_client_info_get_client(info);
    return -1;
}

void ForwardWithRtMidi(double, std::vector<unsigned char>* message, void* output)
{
    static_cast<RtMidiOut*>(output)->sendMessage(message);
}

struct Arrival {
    std::uint32_t number;
    std::int64_t nanos;  // the sink queue's time when it reached the port
};

// Reads the sink's ports until stopped, keeping each arrival with its stamp.
class Recorder {
public:
    Recorder(Client& sink, const int (&ports)[kSetups], std::size_t room) : sink_(sink)
    {
        for (int setup = 0; setup < kSetups; ++setup) {
            ports_[setup] = ports[setup];
            arrivals_[setup].reserve(room);
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~Recorder() { Stop(); }
    void Stop()
    {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    const std::vector<Arrival>& Arrivals(int setup) const { return arrivals_[setup]; }
    std::uint32_t Lost() const { return lost_; }

private:
    void Run()
    {
        pollfd fd{};
        snd_seq_poll_descriptors(sink_.seq, &fd, 1, POLLIN);
        snd_seq_nonblock(sink_.seq, 1);
        while (!stop_.load()) {
            poll(&fd, 1, 20);
            snd_seq_event_t* event = nullptr;
            int result;
            while ((result = snd_seq_event_input(sink_.seq, &event)) >= 0 || result == -ENOSPC) {
                if (result == -ENOSPC) {
                    ++lost_;
                    continue;
                }
                // Only the numbered messages: a port also hears of its subscriptions.
                const std::int64_t number = testalsa::NumberOf(*event);
                for (int setup = 0; setup < kSetups && number >= 0; ++setup) {
                    if (event->dest.port != ports_[setup]) continue;
                    const snd_seq_real_time_t& t = event->time.time;
                    arrivals_[setup].push_back({static_cast<std::uint32_t>(number),
                                                static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec});
                }
            }
        }
    }

    Client& sink_;
    int ports_[kSetups] = {};
    std::vector<Arrival> arrivals_[kSetups];
    std::uint32_t lost_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Pattern {
    const char* what;
    std::uint32_t burst;  // messages sent back to back
    std::chrono::microseconds pause;  // between bursts
    std::uint32_t total;
    bool oneWrite = false;  // a burst in one write, as a sequencer program sends a chord
};

// What a row found for one forwarder.
struct Row {
    std::vector<std::int64_t> added;  // ns over the direct subscription, sorted
    std::uint32_t delivered = 0;
    std::uint64_t writes = 0;  // by the forwarding thread
};

std::int64_t Percentile(const std::vector<std::int64_t>& sorted, double fraction)
{
    if (sorted.empty()) return 0;
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(sorted.size())))];
}

// Delays are kept in ns and shown in whole µs: a difference of two stamps
// each cut to the µs would move by a µs from run to run at 10 µs.
long long Micros(std::int64_t nanos)
{
    return std::llround(static_cast<double>(nanos) / 1000.0);
}

// The forwarder's delay over the direct subscription, per message, what it
// lost, and its writes per forwarded message.
Row Report(const Pattern& pattern, const Recorder& recorder, int setup, const char* load, std::uint64_t writes)
{
    std::vector<std::int64_t> direct(pattern.total, -1);
    for (const Arrival& arrival : recorder.Arrivals(kDirect))
        if (arrival.number < pattern.total) direct[arrival.number] = arrival.nanos;
    Row row;
    row.writes = writes;
    std::vector<std::uint8_t> seen(pattern.total);
    std::uint32_t foreign = 0;
    std::int64_t last = -1;
    bool ordered = true;
    for (const Arrival& arrival : recorder.Arrivals(setup)) {
        if (arrival.number >= pattern.total) {
            ++foreign;
            continue;
        }
        ordered = ordered && static_cast<std::int64_t>(arrival.number) > last;
        last = arrival.number;
        if (seen[arrival.number]++) continue;
        ++row.delivered;
        if (direct[arrival.number] >= 0) row.added.push_back(arrival.nanos - direct[arrival.number]);
    }
    std::sort(row.added.begin(), row.added.end());
    char delay[64] = "-";
    if (!row.added.empty())
        std::snprintf(delay, sizeof delay, "%lld / %lld / %lld", Micros(Percentile(row.added, 0.5)),
                      Micros(Percentile(row.added, 0.99)), Micros(row.added.back()));
    char perMessage[32] = "-";
    if (row.delivered > 0)
        std::snprintf(perMessage, sizeof perMessage, "%.3f", static_cast<double>(writes) / row.delivered);
    std::printf("| %-28s | %-16s | %-6s | %6u | %-22s | %5u | %s%s | %s |\n", pattern.what, kSetupNames[setup], load,
                row.delivered, delay, pattern.total - row.delivered, ordered ? "yes" : "NO",
                foreign ? " (foreign arrivals)" : "", perMessage);
    return row;
}

// The name of one of our threads, as the kernel has it.
std::string ThreadName(pid_t thread)
{
    std::string name;
    std::getline(std::ifstream("/proc/self/task/" + std::to_string(thread) + "/comm"), name);
    return name;
}

// The nanoseconds a thread of ours has run, as the scheduler counts them.
std::uint64_t RunNanos(pid_t thread)
{
    std::uint64_t nanos = 0;
    std::ifstream("/proc/self/task/" + std::to_string(thread) + "/schedstat") >> nanos;
    return nanos;
}

// Calls so far by the router's reader thread (its writes, reads, polls and
// time run), and writes by every other thread but this one (the
// generator): the RtMidi forwarder's input thread. The sink's recorder
// never writes.
struct Writes {
    std::uint64_t router = 0;
    std::uint64_t routerReads = 0;
    std::uint64_t routerPolls = 0;
    std::uint64_t routerNanos = 0;
    std::uint64_t routerWriteNanos = 0;
    std::uint64_t routerHandOnNanos = 0;
    std::uint64_t others = 0;
};

Writes CountWrites()
{
    Writes writes;
    const auto self = static_cast<pid_t>(getpid());
    for (const writecount::ThreadWrites& thread : writecount::Snapshot()) {
        if (thread.thread == self) continue;
        if (ThreadName(thread.thread) == winmm::alsa::kReaderName) {
            writes.router += thread.writes;
            writes.routerReads += thread.reads;
            writes.routerPolls += thread.polls;
            writes.routerNanos += RunNanos(thread.thread);
            writes.routerWriteNanos += thread.writeNanos;
            writes.routerHandOnNanos += thread.handOnNanos;
        } else {
            writes.others += thread.writes;
        }
    }
    return writes;
}

// What the router's reader did per message in one row.
struct ReaderCost {
    const char* what;
    std::string load;
    std::uint32_t delivered;
    double polls, reads, writes, micros;
    double writeMicros, handOnMicros;  // inside its writes; from a read's return to the write
};

[[noreturn]] void Spin()
{
    volatile unsigned long spins = 0;
    for (;;) spins = spins + 1;
}

// CPU-bound processes: as many as the machine has processors, plus one.
class BusyLoops {
public:
    explicit BusyLoops(long count)
    {
        std::fflush(nullptr);
        for (long i = 0; i < count; ++i) {
            const pid_t child = fork();
            if (child == 0) Spin();
            if (child > 0) children_.push_back(child);
        }
    }
    ~BusyLoops()
    {
        for (pid_t child : children_) kill(child, SIGKILL);
        for (pid_t child : children_) waitpid(child, nullptr, 0);
    }
    std::size_t Count() const { return children_.size(); }

private:
    std::vector<pid_t> children_;
};

}  // namespace

int main(int argc, char** argv)
{
    // --split: the reader's time per message split up, at the cost of a few
    // clock reads per message (which then show in the delays too).
    const bool split = argc == 2 && std::strcmp(argv[1], "--split") == 0;
    if (argc > 1 && !split) {
        std::puts("usage: alsa-bench [--split]\n  needs the ALSA sequencer; see bench/README.md");
        return std::strcmp(argv[1], "--help") == 0 ? 0 : 1;
    }
    if (split) writecount::TimeSpans();
    // The real-time kernel's rows are told apart by their summary's name.
    utsname kernel{};
    uname(&kernel);
    const bool realtimeKernel = std::strstr(kernel.version, "PREEMPT_RT") != nullptr;
    std::printf("kernel %s%s, %ld processor(s)\n", kernel.release, realtimeKernel ? " (PREEMPT_RT)" : "",
                sysconf(_SC_NPROCESSORS_ONLN));
    Client generator, sink;
    if (!generator.Open("bench-generator") || !sink.Open("bench-sink"))
        return std::fprintf(stderr, "%s: no ALSA sequencer\n", kTool), 1;
    const int out = generator.Port("out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, false);
    sink.queue = snd_seq_alloc_queue(sink.seq);
    snd_seq_set_client_pool_input(sink.seq, 2000);  // the most the sequencer gives
    snd_seq_start_queue(sink.seq, sink.queue, nullptr);
    snd_seq_drain_output(sink.seq);
    int ports[kSetups];
    for (int setup = 0; setup < kSetups; ++setup)
        ports[setup] = sink.Port(kPortNames[setup], SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, true);
    if (out < 0 || sink.queue < 0 || *std::min_element(ports, ports + kSetups) < 0)
        return std::fprintf(stderr, "%s: cannot make the generator's and the sink's ports\n", kTool), 1;

    std::unique_ptr<RtMidiIn> rtIn;
    std::unique_ptr<RtMidiOut> rtOut;
    try {
        rtOut = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, "bench-rtmidi-out");
        rtOut->openVirtualPort("out");
        rtIn = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, "bench-rtmidi-in");
        rtIn->setCallback(ForwardWithRtMidi, rtOut.get());
        rtIn->openVirtualPort("in");
    } catch (const RtMidiError& error) {
        return std::fprintf(stderr, "%s: RtMidi: %s\n", kTool, error.getMessage().c_str()), 1;
    }
    const int rtInClient = ClientNamed(sink.seq, "bench-rtmidi-in");
    const int rtOutClient = ClientNamed(sink.seq, "bench-rtmidi-out");
    if (rtInClient < 0 || rtOutClient < 0 ||
        snd_seq_connect_to(generator.seq, out, sink.id, ports[kDirect]) < 0 ||
        snd_seq_connect_to(generator.seq, out, rtInClient, 0) < 0 ||
        snd_seq_connect_from(sink.seq, ports[kRtMidi], rtOutClient, 0) < 0)
        return std::fprintf(stderr, "%s: cannot connect the direct subscription or the RtMidi forwarder\n", kTool), 1;

    // The router as the program runs it: the core's Connect, our winmm.
    const int output = testdevices::WaitForOutput("bench-sink:router");
    const int input = testdevices::WaitForInput("bench-generator:out");
    if (output < 0 || input < 0) return std::fprintf(stderr, "%s: the router does not list the bench ports\n", kTool), 1;
    g_midiLink.OpenOutput(static_cast<UINT>(output));
    g_midiLink.OpenInput(static_cast<UINT>(input));
    if (g_hMidiOut.load() == nullptr || g_hMidiIn.load() == nullptr)
        return std::fprintf(stderr, "%s: the router did not connect\n", kTool), 1;
    std::this_thread::sleep_for(200ms);

    const Pattern patterns[] = {
        {"one every 2 ms", 1, 2000us, 2000},
        {"bursts of 16 every 10 ms", 16, 10000us, 3200},
        {"bursts of 128 every 50 ms", 128, 50000us, 6400},
        {"128 in one write every 50 ms", 128, 50000us, 6400, true},
    };
    const long busyLoops = sysconf(_SC_NPROCESSORS_ONLN) + 1;
    std::printf("| messages | setup | load | delivered | added µs median / p99 / max | lost | order kept | writes per message |\n"
                "|---|---|---|---|---|---|---|---|\n");
    bool routerOn = true, rtMidiOn = true;
    // Per forwarder and load: every added delay, and the writes in bursts.
    std::vector<std::int64_t> pooled[kSetups][2];
    std::uint64_t burstWrites = 0, burstMessages = 0;
    // The goals, row by row: the router's p99 at most half of RtMidi's,
    // nothing lost by either, the router never writing more than it forwards.
    std::vector<std::string> slowRows, lossyRows, wordyRows;
    std::vector<ReaderCost> costs;
    for (int loaded = 0; loaded < 2; ++loaded) {
        std::unique_ptr<BusyLoops> load;
        if (loaded) {
            load = std::make_unique<BusyLoops>(busyLoops);
            if (load->Count() != static_cast<std::size_t>(busyLoops))
                return std::fprintf(stderr, "%s: cannot start the busy loops\n", kTool), 1;
        }
        const std::string loadName = loaded ? std::to_string(busyLoops) + " busy" : "idle";
        for (const Pattern& pattern : patterns) {
            const std::string rowName = std::string(pattern.what) + ", " + loadName;
            std::int64_t routerP99 = 0;
            for (int setup = kRouter; setup < kSetups; ++setup) {
                const bool router = setup == kRouter;
                if (routerOn && !router) RunDisconnectSequence();
                if (!routerOn && router) {
                    g_midiLink.OpenOutput(static_cast<UINT>(output));
                    g_midiLink.OpenInput(static_cast<UINT>(input));
                }
                if (rtMidiOn && router) snd_seq_disconnect_to(generator.seq, out, rtInClient, 0);
                if (!rtMidiOn && !router) snd_seq_connect_to(generator.seq, out, rtInClient, 0);
                routerOn = router;
                rtMidiOn = !router;
                std::this_thread::sleep_for(100ms);
                snd_seq_drop_input(sink.seq);  // what a close sent, or a forwarder late from the phase before

                const Writes before = CountWrites();
                Recorder recorder(sink, ports, std::size_t{pattern.total} * 2);
                for (std::uint32_t number = 0; number < pattern.total;) {
                    for (std::uint32_t i = 0; i < pattern.burst && number < pattern.total; ++i, ++number) {
                        snd_seq_event_t event = testalsa::Numbered(number);
                        snd_seq_ev_set_source(&event, out);
                        snd_seq_ev_set_subs(&event);
                        snd_seq_ev_set_direct(&event);
                        if (pattern.oneWrite) snd_seq_event_output(generator.seq, &event);
                        else snd_seq_event_output_direct(generator.seq, &event);
                    }
                    if (pattern.oneWrite) snd_seq_drain_output(generator.seq);
                    std::this_thread::sleep_for(pattern.pause);
                }
                std::this_thread::sleep_for(300ms);  // the last ones through every setup
                recorder.Stop();
                const Writes after = CountWrites();
                const std::uint64_t writes = router ? after.router - before.router : after.others - before.others;
                const Row row = Report(pattern, recorder, setup, loadName.c_str(), writes);
                if (recorder.Lost() != 0) std::printf("(the sink itself lost events %u times)\n", recorder.Lost());
                pooled[setup][loaded].insert(pooled[setup][loaded].end(), row.added.begin(), row.added.end());
                if (router && pattern.burst > 1) {
                    burstWrites += row.writes;
                    burstMessages += row.delivered;
                }
                if (row.delivered != pattern.total || recorder.Lost() != 0)
                    lossyRows.push_back(rowName + (router ? " (router)" : " (RtMidi)"));
                if (router) {
                    routerP99 = Percentile(row.added, 0.99);
                    if (row.writes > row.delivered) wordyRows.push_back(rowName);
                    const double messages = row.delivered ? static_cast<double>(row.delivered) : 1.0;
                    costs.push_back({pattern.what, loadName, row.delivered,
                                     static_cast<double>(after.routerPolls - before.routerPolls) / messages,
                                     static_cast<double>(after.routerReads - before.routerReads) / messages,
                                     static_cast<double>(row.writes) / messages,
                                     static_cast<double>(after.routerNanos - before.routerNanos) / 1000.0 / messages,
                                     static_cast<double>(after.routerWriteNanos - before.routerWriteNanos) / 1000.0 / messages,
                                     static_cast<double>(after.routerHandOnNanos - before.routerHandOnNanos) / 1000.0 / messages});
                } else if (row.added.empty() || 2 * routerP99 > Percentile(row.added, 0.99)) {
                    slowRows.push_back(rowName);
                }
            }
        }
    }
    std::printf("\nThe router's reader per message (system calls by the thread that forwards; its time on the processor, "
                "system calls included%s):\n\n"
                "| messages | load | delivered | poll | read | write | reader µs |%s\n|---|---|---|---|---|---|---|%s\n",
                split ? "; of that, the time inside its writes, the time from a read's return to the write that follows "
                        "(the decode, the callback, the send into the batch), and the rest (waking, the wait and the read)"
                      : "",
                split ? " in write µs | read to write µs | rest µs |" : "", split ? "---|---|---|" : "");
    for (const ReaderCost& cost : costs) {
        std::printf("| %-28s | %-6s | %6u | %.3f | %.3f | %.3f | %.2f |", cost.what, cost.load.c_str(), cost.delivered,
                    cost.polls, cost.reads, cost.writes, cost.micros);
        if (split)
            std::printf(" %.2f | %.2f | %.2f |", cost.writeMicros, cost.handOnMicros,
                        cost.micros - cost.writeMicros - cost.handOnMicros);
        std::printf("\n");
    }
    auto verdict = [](const std::vector<std::string>& rows) {
        std::string text = rows.empty() ? "yes" : "NO:";
        for (const std::string& row : rows) text += " [" + row + "]";
        return text;
    };
    std::printf("\ngoals: router p99 at most half of RtMidi's in every row: %s; nothing lost: %s; "
                "router writes at most once per message: %s\n",
                verdict(slowRows).c_str(), verdict(lossyRows).c_str(), verdict(wordyRows).c_str());
    for (auto& setup : pooled)
        for (auto& added : setup) std::sort(added.begin(), added.end());
    std::printf("%s: router p99 idle %lld us, loaded %lld us; rtmidi p99 idle %lld us, loaded %lld us; "
                "writes per message %.3f\n",
                realtimeKernel ? "alsa rt summary" : "alsa summary", Micros(Percentile(pooled[kRouter][0], 0.99)),
                Micros(Percentile(pooled[kRouter][1], 0.99)),
                Micros(Percentile(pooled[kRtMidi][0], 0.99)),
                Micros(Percentile(pooled[kRtMidi][1], 0.99)),
                burstMessages ? static_cast<double>(burstWrites) / static_cast<double>(burstMessages) : 0.0);
    std::fflush(stdout);

    RunDisconnectSequence();
    rtIn.reset();
    rtOut.reset();
    return 0;
}
