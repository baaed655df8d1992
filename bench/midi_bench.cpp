// midi-bench: added latency, jitter, loss and order of the router against a
// direct port-to-port link and a forwarder built on RtMidi's JACK API, all
// fed by one generator on the same JACK server in the same cycles.
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_clients.h"
#include "midi_link.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kTool = "midi-bench";
enum Setup { kDirect, kRouter, kRtMidi };
constexpr const char* kPortNames[bench::Sink::kPorts] = {"direct", "router", "rtmidi"};
constexpr const char* kSetupNames[bench::Sink::kPorts] = {"direct link", "router", "RtMidi forwarder"};

struct Result {
    std::uint32_t delivered = 0;  // distinct messages of the run that arrived
    std::uint32_t missing = 0;    // taken by the generator's port, never arrived
    std::uint32_t jackLost = 0;
    std::uint32_t foreign = 0;    // arrivals that are no message of the run
    bool ordered = true;          // no message before an earlier one, none twice
    std::vector<long> added;      // frames over the direct link, per message
    bool Lossless() const { return missing == 0 && jackLost == 0 && foreign == 0 && ordered; }
};

struct Run {
    std::uint32_t perCycle = 0;
    std::uint32_t refused = 0;   // the generator's own port was full
    std::uint32_t xruns = 0;
    std::uint32_t late = 0;      // the sink's late cycles
    std::uint32_t excluded = 0;  // messages sent in cycles next to an xrun or a late cycle
    Result setups[bench::Sink::kPorts];
};

// RtMidi calls this on its JACK input's process thread.
void ForwardWithRtMidi(double, std::vector<unsigned char>* message, void* output)
{
    static_cast<RtMidiOut*>(output)->sendMessage(message);
}

template <typename Caps, typename Count, typename Query>
int FindDevice(const std::string& name, Count count, Query query)
{
    const UINT devices = count();
    for (UINT n = 0; n < devices; ++n) {
        Caps caps{};
        if (query(n, &caps, sizeof caps) == MMSYSERR_NOERROR && name == caps.szPname) return static_cast<int>(n);
    }
    return -1;
}

Run Measure(bench::Generator& generator, bench::Sink& sink, std::uint32_t perCycle, std::uint32_t cycles,
            jack_nframes_t period)
{
    sink.Clear();
    generator.Run(perCycle, cycles);
    while (!generator.Done()) std::this_thread::sleep_for(5ms);
    // Let the last cycle's messages through every setup (RtMidi's a cycle late).
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + 8 * period * 1000 / 48000));

    Run run;
    run.perCycle = perCycle;
    run.refused = generator.Refused();
    run.xruns = sink.Xruns();
    run.late = sink.Late();
    const std::uint32_t total = perCycle * cycles;
    // Cycles next to an xrun or a late cycle are left out: the server itself
    // skips, repeats or drops work there, for the direct link as for everyone.
    const std::vector<std::uint32_t> xruns = sink.XrunFrames();
    std::vector<std::uint8_t> counted(total);
    std::uint32_t expected = 0;
    for (std::uint32_t sequence = 0; sequence < total; ++sequence) {
        const std::uint32_t frame = generator.CycleFrame(sequence);
        bool near = false;
        for (std::uint32_t at : xruns) near = near || (frame + 2 * period >= at && frame <= at + 2 * period);
        counted[sequence] = !near && generator.Written(sequence);
        if (near) ++run.excluded;
        expected += counted[sequence];
    }

    std::vector<std::int64_t> direct(total, -1);
    for (const bench::Arrival& arrival : sink.Arrivals(kDirect))
        if (arrival.sequence < total) direct[arrival.sequence] = arrival.frame;
    for (int setup = 0; setup < bench::Sink::kPorts; ++setup) {
        Result& result = run.setups[setup];
        result.jackLost = sink.JackLost(setup);
        result.foreign = sink.Foreign(setup);
        std::vector<std::uint8_t> seen(total);
        std::int64_t last = -1;
        for (const bench::Arrival& arrival : sink.Arrivals(setup)) {
            if (arrival.sequence >= total) {
                ++result.foreign;
                continue;
            }
            if (!counted[arrival.sequence]) continue;
            if (static_cast<std::int64_t>(arrival.sequence) <= last) result.ordered = false;
            last = arrival.sequence;
            if (seen[arrival.sequence]++) continue;
            ++result.delivered;
            if (direct[arrival.sequence] >= 0)
                result.added.push_back(static_cast<long>(arrival.frame - direct[arrival.sequence]));
        }
        result.missing = expected - result.delivered;
        std::sort(result.added.begin(), result.added.end());
    }
    return run;
}

void Report(const Run& run)
{
    for (int setup = 0; setup < bench::Sink::kPorts; ++setup) {
        const Result& result = run.setups[setup];
        const std::vector<long>& added = result.added;
        double mean = 0, variance = 0;
        for (long frames : added) mean += static_cast<double>(frames);
        if (!added.empty()) mean /= static_cast<double>(added.size());
        for (long frames : added) variance += (static_cast<double>(frames) - mean) * (static_cast<double>(frames) - mean);
        if (!added.empty()) variance /= static_cast<double>(added.size());
        char latency[64] = "-";
        char jitter[64] = "-";
        if (!added.empty()) {
            std::snprintf(latency, sizeof latency, "%ld / %ld / %ld", added.front(), added[added.size() / 2], added.back());
            std::snprintf(jitter, sizeof jitter, "%ld (sd %.1f)", added.back() - added.front(), std::sqrt(variance));
        }
        std::printf("| %5u | %-16s | %8u | %-16s | %-14s | %7u | %6u | %-5s | %3u, %u (%u left out) |\n",
                    run.perCycle, kSetupNames[setup], result.delivered, latency, jitter, result.missing,
                    result.jackLost, result.ordered ? "yes" : "NO", run.xruns, run.late, run.excluded);
    }
}

// Whether every setup carries messages yet: a link carries data a moment
// after it exists (on PipeWire noticeably), and a run must not start before.
bool Linked(bench::Generator& generator, bench::Sink& sink, jack_nframes_t period)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        sink.Clear();
        generator.Run(1, 4);
        while (!generator.Done()) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(40 + 8 * period * 1000 / 48000));
        bool all = true;
        for (int setup = 0; setup < bench::Sink::kPorts; ++setup) all = all && !sink.Arrivals(setup).empty();
        if (all) return true;
    }
    return false;
}

// Where each setup takes the messages from and gives them to.
struct Wiring {
    std::vector<std::pair<std::string, std::string>> links;
    std::string routerInput;
    std::string routerOutput;
};

// All on one server: the generator's port feeds every setup.
Wiring OnThisServer(const bench::Generator& generator, const bench::Sink& sink)
{
    const std::string source = generator.PortName();
    return {{{source, sink.PortName(kDirect)},
             {source, "bench-rtmidi-in:in"},
             {"bench-rtmidi-out:out", sink.PortName(kRtMidi)}},
            source,
            sink.PortName(kRouter)};
}

// On a netJACK2 slave whose master sends each slave:midi_from_slave_N back
// into slave:midi_to_slave_N: the generator's messages go to the master and
// come back in on capture 1, as the master's MIDI; each setup takes them
// from there and sends them to the master again, on a port of its own,
// and the sink gets them back from there.
Wiring ThroughTheMaster(const bench::Generator& generator, const bench::Sink& sink)
{
    const auto capture = [](int n) { return "system:midi_capture_" + std::to_string(n); };
    const auto playback = [](int n) { return "system:midi_playback_" + std::to_string(n); };
    return {{{generator.PortName(), playback(1)},
             {capture(1), playback(2)},
             {capture(2), sink.PortName(kDirect)},
             {capture(3), sink.PortName(kRouter)},
             {capture(1), "bench-rtmidi-in:in"},
             {"bench-rtmidi-out:out", playback(4)},
             {capture(4), sink.PortName(kRtMidi)}},
            capture(1),
            playback(3)};
}

bool Lossless(const Run& run, int setup)
{
    return run.refused == 0 && run.setups[setup].Lossless();
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::uint32_t> sweep = {1, 16, 256, 1024, 1364, 1365, 2048, 2600, 2727, 2800};
    double seconds = 1.0;
    bool netjack = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::puts("usage: midi-bench [--seconds S] [--per-cycle K,K,...] [--netjack]\n"
                      "  runs on the default JACK server (JACK_DEFAULT_SERVER); see bench/README.md\n"
                      "  --netjack  on a netJACK2 slave with 4 MIDI ports each way whose master links\n"
                      "             each midi_from_slave_N back to midi_to_slave_N: the messages come\n"
                      "             in from the master, each setup sends them back to it");
            return 0;
        } else if (arg == "--netjack") {
            netjack = true;
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
            if (seconds <= 0) return std::fprintf(stderr, "%s: --seconds needs a positive number\n", kTool), 1;
        } else if (arg == "--per-cycle" && i + 1 < argc) {
            sweep.clear();
            for (const char* p = argv[++i]; *p != '\0';) {
                char* end = nullptr;
                const unsigned long k = std::strtoul(p, &end, 10);
                if (end == p || k == 0) return std::fprintf(stderr, "%s: --per-cycle needs numbers like 1,64,2727\n", kTool), 1;
                sweep.push_back(static_cast<std::uint32_t>(k));
                p = *end == ',' ? end + 1 : end;
            }
        } else {
            std::fprintf(stderr, "%s: unknown argument '%s' (see --help)\n", kTool, arg.c_str());
            return 1;
        }
    }

    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    bench::Generator generator;
    bench::Sink sink;
    const std::uint32_t mostPerCycle = *std::max_element(sweep.begin(), sweep.end());
    const std::uint32_t mostCycles = static_cast<std::uint32_t>(std::max(20.0, seconds * 48000 / 32));
    if (!generator.Open("bench-gen", mostPerCycle, mostCycles)) return std::fprintf(stderr, "%s: no JACK server answers\n", kTool), 1;
    const jack_nframes_t period = jack_get_buffer_size(generator.Client());
    const jack_nframes_t rate = jack_get_sample_rate(generator.Client());
    const auto cycles = static_cast<std::uint32_t>(std::max(20.0, seconds * rate / period));
    // Twice a run's messages: room for what RtMidi repeats or delays.
    if (!sink.Open("bench-sink", kPortNames, std::size_t{mostPerCycle} * 2 * cycles))
        return std::fprintf(stderr, "%s: cannot open the sink client\n", kTool), 1;

    std::unique_ptr<RtMidiIn> rtIn;
    std::unique_ptr<RtMidiOut> rtOut;
    try {
        rtOut = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "bench-rtmidi-out");
        rtOut->openVirtualPort("out");
        rtIn = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, "bench-rtmidi-in");
        rtIn->ignoreTypes(false, false, false);
        rtIn->setCallback(ForwardWithRtMidi, rtOut.get());
        rtIn->openVirtualPort("in");
    } catch (const RtMidiError& error) {
        return std::fprintf(stderr, "%s: RtMidi: %s\n", kTool, error.getMessage().c_str()), 1;
    }

    jack_client_t* jack = sink.Client();
    const Wiring wiring = netjack ? ThroughTheMaster(generator, sink) : OnThisServer(generator, sink);
    // A link between system ports outlives a run: one already there is good.
    for (const auto& [from, to] : wiring.links)
        if (const int result = jack_connect(jack, from.c_str(), to.c_str()); result != 0 && result != EEXIST)
            return std::fprintf(stderr, "%s: cannot connect %s to %s\n", kTool, from.c_str(), to.c_str()), 1;
    const std::string& source = wiring.routerInput;

    // The router as the program runs it: the core's Connect, our winmm.
    const int output = FindDevice<MIDIOUTCAPSA>(wiring.routerOutput, midiOutGetNumDevs, midiOutGetDevCapsA);
    const int input = FindDevice<MIDIINCAPSA>(source, midiInGetNumDevs, midiInGetDevCapsA);
    if (output < 0 || input < 0) return std::fprintf(stderr, "%s: the router does not list the bench ports\n", kTool), 1;
    g_midiLink.OpenOutput(static_cast<UINT>(output));
    g_midiLink.OpenInput(static_cast<UINT>(input));
    if (g_hMidiOut.load() == nullptr || g_hMidiIn.load() == nullptr)
        return std::fprintf(stderr, "%s: the router did not connect\n", kTool), 1;
    if (!Linked(generator, sink, period))
        return std::fprintf(stderr, "%s: the links carried nothing within ten seconds\n", kTool), 1;

    std::printf("libjack %s: %u Hz, %u frames per cycle, %u cycles per run; "
                "port buffer takes %u bytes of events (%u three-byte events)\n\n",
                jack_get_version_string(), rate, period, cycles, generator.Capacity(), generator.Capacity() / 12);
    std::printf("| K/cycle | setup | delivered | added frames min / median / max | jitter (frames) | missing | "
                "JACK lost | order kept | xruns, late cycles (messages left out) |\n|---|---|---|---|---|---|---|---|---|\n");
    std::uint32_t largest[bench::Sink::kPorts] = {};
    for (std::uint32_t k : sweep) {
        const Run run = Measure(generator, sink, k, cycles, period);
        Report(run);
        if (run.refused != 0)
            std::printf("| %5u | (generator) | its own port refused %u of %u messages: beyond one port buffer |||||||\n", k,
                        run.refused, k * cycles);
        for (int setup = 0; setup < bench::Sink::kPorts; ++setup)
            if (Lossless(run, setup)) largest[setup] = std::max(largest[setup], k);
    }
    std::printf("\nlargest K of the sweep with nothing lost and order kept: direct %u, router %u, RtMidi %u\n",
                largest[kDirect], largest[kRouter], largest[kRtMidi]);

    RunDisconnectSequence();
    rtIn.reset();
    rtOut.reset();
    sink.Close();
    generator.Close();
    return 0;
}
