/*
 * Implements the process callbacks of two JACK clients and the calls that start a run and read it
 * back. On the sending side, Run arms atomics that Process counts down, writing one batch of
 * numbered messages per cycle and noting which ones the port took. On the receiving side, Process
 * turns each number back into a full sequence and stores it with its absolute frame. Both sides
 * write into arrays sized in Open, so the callbacks never allocate. Open comes before the other
 * calls, and results are read once a run is over.
 */
#include "bench_clients.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cstdlib>

#include "client_properties.h"
#include "numbered_messages.h"

namespace bench {

namespace {
jack_client_t* OpenClient(const std::string& name)
{
    // Before the first client opens; RtMidi's clients, opened later, get
    // the same properties.
    jackclient::AskForVerbatimMidi();
    jack_status_t status{};
    // With these options a missing server or a name already in use gives null, rather than a
    // started server or a changed name.
    return jack_client_open(name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
}

// A run may send more messages than the numbers tell apart. A port's come
// nearly in order, so an arrival is the sequence of its number's residue
// nearest the highest before it.
std::uint32_t Unwrapped(std::int64_t residue, std::uint32_t latest)
{
    constexpr std::int64_t kSpace = numbered::kSpace;
    // Were the space 100, latest 205 and residue 98, near would be 298; 198 is closer to 205, so
    // it wins. With latest 0 the lower candidate is -2 and is rejected, leaving 98. Signed 64-bit
    // values let a candidate go below zero.
    const std::int64_t near = latest - latest % kSpace + residue;
    std::int64_t best = near;
    for (const std::int64_t candidate : {near - kSpace, near + kSpace})
        if (candidate >= 0 && std::llabs(candidate - latest) < std::llabs(best - latest)) best = candidate;
    return static_cast<std::uint32_t>(best);
}
}  // namespace

bool Generator::Open(const std::string& name, std::uint32_t mostPerCycle, std::uint32_t mostCycles)
{
    client_ = OpenClient(name);
    if (client_ == nullptr) return false;
    port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    offsets_.resize(mostPerCycle);
    // Multiplied as size_t, so that the product does not wrap at 32 bits.
    written_.resize(std::size_t{mostPerCycle} * mostCycles);
    cycleFrames_.resize(mostCycles);
    jack_set_process_callback(
        client_, [](jack_nframes_t frames, void* self) { return static_cast<Generator*>(self)->Process(frames); },
        this);
    return port_ != nullptr && jack_activate(client_) == 0;
}

void Generator::Close()
{
    if (client_ != nullptr) jack_client_close(client_);
    client_ = nullptr;
}

std::string Generator::PortName() const
{
    return jack_port_name(port_);
}

void Generator::Run(std::uint32_t perCycle, std::uint32_t cycles)
{
    refused_.store(0);
    next_ = 0;
    cycle_ = 0;
    // Both counts are clamped to the room made in Open, which keeps the indexes in Process within
    // the arrays.
    perCycle_.store(std::min<std::uint32_t>(perCycle, static_cast<std::uint32_t>(offsets_.size())));
    // Stored last: a nonzero value is what lets Process start, and by then the counters above must
    // be reset. Call Run only when Done() is true.
    remaining_.store(std::min<std::uint32_t>(cycles, static_cast<std::uint32_t>(cycleFrames_.size())));
}

int Generator::Process(jack_nframes_t frames)
{
    void* buffer = jack_port_get_buffer(port_, frames);
    // Needed in idle cycles too, or the buffer could still hold events from an earlier cycle.
    jack_midi_clear_buffer(buffer);
    capacity_.store(static_cast<std::uint32_t>(jack_midi_max_event_size(buffer)));
    if (remaining_.load() == 0) return 0;
    const std::uint32_t count = perCycle_.load();
    for (std::uint32_t i = 0; i < count; ++i) {
        random_ ^= random_ << 13;
        random_ ^= random_ >> 7;
        random_ ^= random_ << 17;
        offsets_[i] = static_cast<jack_nframes_t>(random_ % frames);
    }
    // JACK takes a port's events only in order of time; equal offsets are allowed.
    std::sort(offsets_.begin(), offsets_.begin() + count);
    cycleFrames_[cycle_++] = jack_last_frame_time(client_);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto bytes = numbered::Encode(next_);
        const bool taken = jack_midi_event_write(buffer, offsets_[i], bytes.data(), 3) == 0;
        // A refused message still uses up its number, so sequence / perCycle remains the cycle's
        // index: at 4 per cycle, message 9 belongs to cycle 2.
        written_[next_++] = taken ? 1 : 0;
        if (!taken) refused_.fetch_add(1);
    }
    // Comes after the cycle's records, so whoever sees Done() turn true finds them complete.
    remaining_.fetch_sub(1);
    return 0;
}

bool Sink::Open(const std::string& name, const char* const (&ports)[kPorts], std::size_t capacity)
{
    client_ = OpenClient(name);
    if (client_ == nullptr) return false;
    for (int i = 0; i < kPorts; ++i) {
        ports_[i] = jack_port_register(client_, ports[i], JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (ports_[i] == nullptr) return false;
        arrivals_[i].resize(capacity);
    }
    xrunFrames_.resize(4096);
    jack_set_process_callback(
        client_, [](jack_nframes_t frames, void* self) { return static_cast<Sink*>(self)->Process(frames); }, this);
    jack_set_xrun_callback(
        client_,
        [](void* self) {
            auto* sink = static_cast<Sink*>(self);
            // Only atomics are touched here; the next Process call records the frame, which leaves
            // xrunFrames_ with a single writer.
            sink->xruns_.fetch_add(1);
            sink->xrunPending_.store(true);
            return 0;
        },
        this);
    return jack_activate(client_) == 0;
}

void Sink::Close()
{
    if (client_ != nullptr) jack_client_close(client_);
    client_ = nullptr;
}

std::string Sink::PortName(int port) const
{
    return jack_port_name(ports_[port]);
}

void Sink::Clear()
{
    for (int i = 0; i < kPorts; ++i) {
        count_[i].store(0);
        lost_[i].store(0);
        foreign_[i].store(0);
        // The next run numbers from 0 again; a high value left here would unwrap its first
        // residues near the old run's end.
        latest_[i].store(0);
    }
    xrunCount_.store(0);
    xruns_.store(0);
    late_.store(0);
}

std::vector<Arrival> Sink::Arrivals(int port) const
{
    // Copies only the filled part; the load pairs with the release store at the end of Process.
    return {arrivals_[port].begin(), arrivals_[port].begin() + static_cast<std::ptrdiff_t>(count_[port].load())};
}

std::vector<std::uint32_t> Sink::XrunFrames() const
{
    return {xrunFrames_.begin(), xrunFrames_.begin() + static_cast<std::ptrdiff_t>(xrunCount_.load())};
}

int Sink::Process(jack_nframes_t frames)
{
    const jack_nframes_t start = jack_last_frame_time(client_);
    // A cycle starting at 1024 with 256 frames expects the next at 1280; a start at 1536 counts as
    // late.
    if (nextStart_ != 0 && start != nextStart_) {
        late_.fetch_add(1);
        xrunPending_.store(true);
    }
    nextStart_ = start + frames;
    // The exchange merges an xrun and a gap ahead of the same cycle into one entry. Once the array
    // is full, frames are dropped while the counters go on.
    if (xrunPending_.exchange(false)) {
        const std::size_t at = xrunCount_.load();
        if (at < xrunFrames_.size()) {
            xrunFrames_[at] = start;
            xrunCount_.store(at + 1);
        }
    }
    for (int p = 0; p < kPorts; ++p) {
        void* buffer = jack_port_get_buffer(ports_[p], frames);
        lost_[p].fetch_add(jack_midi_get_lost_event_count(buffer));
        const std::uint32_t events = jack_midi_get_event_count(buffer);
        std::size_t count = count_[p].load(std::memory_order_relaxed);
        for (std::uint32_t i = 0; i < events; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0) continue;
            const std::int64_t residue = numbered::Decode(event.buffer, event.size);
            if (residue < 0) {
                foreign_[p].fetch_add(1);
                continue;
            }
            const std::uint32_t latest = latest_[p].load(std::memory_order_relaxed);
            const std::uint32_t sequence = Unwrapped(residue, latest);
            latest_[p].store(std::max(latest, sequence), std::memory_order_relaxed);
            // Beyond the capacity arrivals are dropped, but latest_ has already moved on, so later
            // numbers still unwrap correctly.
            if (count < arrivals_[p].size()) arrivals_[p][count++] = {sequence, start + event.time};
        }
        count_[p].store(count, std::memory_order_release);
    }
    return 0;
}

}  // namespace bench
