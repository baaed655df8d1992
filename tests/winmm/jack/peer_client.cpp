#include "peer_client.h"

#include <unistd.h>

#include "client_open.h"
#include "client_properties.h"

#include "jack_server.h"

namespace testjack {

std::uint32_t Packed(const jack_midi_event_t& event)
{
    std::uint32_t packed = 0;
    for (std::size_t i = 0; i < event.size && i < 4; ++i) packed |= std::uint32_t{event.buffer[i]} << (8 * i);
    return packed;
}

bool WritePacked(void* buffer, std::uint32_t packed, std::size_t count)
{
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(packed), static_cast<std::uint8_t>(packed >> 8),
                                   static_cast<std::uint8_t>(packed >> 16)};
    return jack_midi_event_write(buffer, 0, bytes, count) == 0;
}

PeerClient::~PeerClient()
{
    Close();
}

bool PeerClient::Open(const std::string& name, bool output, Process process)
{
    Close();
    process_ = std::move(process);
    cycles_.store(0);
    xruns_.store(0);
    lateCount_.store(0);
    xrunsSeen_ = 0;
    // On the test server, started on first use; it is the default server
    // from then on, as the MIDI services find it.
    TestServer();
    // As well-behaved as the router's own client: on PipeWire, events as
    // sent and a process callback never skipped while another callback
    // runs (a skipped cycle would lose or repeat what this peer judges).
    jackclient::AskForVerbatimMidi();
    jack_status_t status{};
    client_ = jackclient::Open(name.c_str(), JackNoStartServer, &status);
    if (client_ == nullptr) return false;
    port_ = jack_port_register(client_, output ? "out" : "in", JACK_DEFAULT_MIDI_TYPE,
                               output ? JackPortIsOutput : JackPortIsInput, 0);
    const auto onXrun = [](void* self) {
        static_cast<PeerClient*>(self)->xruns_.fetch_add(1);
        return 0;
    };
    notifier_.store(0);
    const auto onShutdown = [](jack_status_t, const char*, void* self) {
        static_cast<PeerClient*>(self)->notifier_.store(gettid());
    };
    jack_on_info_shutdown(client_, onShutdown, this);
    if (port_ == nullptr || jack_set_process_callback(client_, OnCycle, this) != 0 ||
        jack_set_xrun_callback(client_, onXrun, this) != 0 || jack_activate(client_) != 0) {
        Close();
        return false;
    }
    return true;
}

void PeerClient::Close()
{
    if (client_ == nullptr) return;
    if (const pid_t notifier = notifier_.load(); notifier != 0) {
        // jackd ended: as the router's driver does, the close waits until
        // libjack's notification thread has read all the server sent and
        // ended. Closed while it handles a notification, libjack 1.9.21
        // keeps a lock every later open and close in the process waits for.
        const std::string task = "/proc/self/task/" + std::to_string(notifier);
        WaitUntil([&] { return access(task.c_str(), F_OK) != 0; }, std::chrono::seconds(5));
    } else {
        jack_deactivate(client_);
    }
    jack_client_close(client_);
    client_ = nullptr;
    port_ = nullptr;
}

std::string PeerClient::PortName() const
{
    return port_ != nullptr ? jack_port_name(port_) : "";
}

bool PeerClient::LinkWith(const std::string& port)
{
    if (client_ == nullptr) return false;
    // On PipeWire a port registered a moment ago by another client may not
    // be known to this one yet: it is linked once it is.
    if (!WaitUntil([&] { return jack_port_by_name(client_, port.c_str()) != nullptr; })) return false;
    const bool output = (jack_port_flags(port_) & JackPortIsOutput) != 0;
    const std::string ours = PortName();
    return jack_connect(client_, output ? ours.c_str() : port.c_str(), output ? port.c_str() : ours.c_str()) == 0;
}

bool PeerClient::UnlinkFrom(const std::string& port)
{
    if (client_ == nullptr) return false;
    const bool output = (jack_port_flags(port_) & JackPortIsOutput) != 0;
    const std::string ours = PortName();
    if (jack_disconnect(client_, output ? ours.c_str() : port.c_str(), output ? port.c_str() : ours.c_str()) != 0)
        return false;
    return WaitUntil([&] { return jack_port_connected_to(port_, port.c_str()) == 0; });
}

bool PeerClient::WaitCycles(std::uint64_t count, std::chrono::milliseconds timeout) const
{
    const std::uint64_t until = cycles_.load() + count;
    return WaitUntil([&] { return cycles_.load() >= until; }, timeout);
}

int PeerClient::OnCycle(jack_nframes_t frames, void* self)
{
    auto& peer = *static_cast<PeerClient*>(self);
    void* buffer = jack_port_get_buffer(peer.port_, frames);
    if (peer.process_ && buffer != nullptr) peer.process_(buffer, frames);
    peer.NoteCycle(frames);
    return 0;
}

void PeerClient::NoteCycle(jack_nframes_t frames)
{
    const jack_nframes_t began = jack_last_frame_time(client_);
    const std::uint64_t xruns = xruns_.load();
    const std::size_t late = lateCount_.load(std::memory_order_relaxed);
    if (cycles_.load(std::memory_order_relaxed) != 0 && (began != nextStart_ || xruns != xrunsSeen_) &&
        late < kMostLateCycles) {
        late_[late] = {nextStart_, began};
        lateCount_.store(late + 1, std::memory_order_release);
    }
    xrunsSeen_ = xruns;
    nextStart_ = began + frames;
    cycles_.fetch_add(1);
}

std::vector<PeerClient::LateCycle> PeerClient::LateCycles() const
{
    const std::size_t count = lateCount_.load(std::memory_order_acquire);
    return std::vector<LateCycle>(late_.get(), late_.get() + count);
}

std::string JudgedOnce(const PeerClient& sink, const std::function<std::string()>& attempt)
{
    const std::size_t lateBefore = sink.LateCycles().size();
    const std::string wrong = attempt();
    if (wrong.empty()) return wrong;
    // Its reports come late.
    sink.WaitCycles(8);
    const std::size_t late = sink.LateCycles().size() - lateBefore;
    return wrong + " (the server ran the receiving client late " + std::to_string(late) +
           " times meanwhile; not tried again)";
}

bool RecordingSink::Open(const std::string& name)
{
    count_.store(0);
    return client_.Open(name, false, [this](void* buffer, jack_nframes_t) {
        const std::uint32_t events = jack_midi_get_event_count(buffer);
        std::size_t count = count_.load(std::memory_order_relaxed);
        for (std::uint32_t i = 0; i < events && count < kCapacity; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) == 0) events_[count++] = Packed(event);
        }
        count_.store(count, std::memory_order_release);
    });
}

std::vector<std::uint32_t> RecordingSink::Received() const
{
    const std::size_t count = Count();
    return std::vector<std::uint32_t>(events_.get(), events_.get() + count);
}

std::uint32_t RecordingSink::Latest() const
{
    const std::size_t count = Count();
    return count == 0 ? 0 : events_[count - 1];
}

bool RecordingSink::WaitFor(std::size_t count, std::chrono::milliseconds timeout) const
{
    return WaitUntil([&] { return Count() >= count; }, timeout);
}

}  // namespace testjack
