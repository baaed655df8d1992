// The JACK client, its life with the server, and the device lists.
#include <jack/metadata.h>
#include <jack/uuid.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "client_properties.h"
#include "device_change_seam.h"
#include "device_names.h"
#include "jack_driver.h"
#include "port_capacity.h"

namespace winmm {

namespace {

constexpr const char* kClientName = "midi-router";

using jackclient::OnPipeWire;

// What a user knows a port by: the pretty name a program gave it, else its
// alias (a hardware port's "device:port"), else its full name. PipeWire
// puts the port's object path in the first alias (an address such as
// "alsa:seq:default:client_24:capture_0", never a name) and may report an
// alias in the second place as the only one: both places are read.
std::string DisplayName(jack_port_t* port, const char* fullName)
{
    char* value = nullptr;
    char* type = nullptr;
    if (jack_get_property(jack_port_uuid(port), JACK_METADATA_PRETTY_NAME, &value, &type) == 0) {
        std::string pretty = value != nullptr ? value : "";
        jack_free(value);
        jack_free(type);
        if (!pretty.empty()) return pretty;
    }
    const std::size_t size = static_cast<std::size_t>(jack_port_name_size());
    std::string first(size, '\0');
    std::string second(size, '\0');
    char* aliases[2] = {first.data(), second.data()};
    jack_port_get_aliases(port, aliases);
    const char* alias = OnPipeWire() ? aliases[1] : aliases[0][0] != '\0' ? aliases[0] : aliases[1];
    return ShownName(*alias != '\0' ? alias : fullName);
}

}  // namespace

void QuietJack()
{
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
    });
}

std::unique_ptr<Driver> JackDriver::Create()
{
    auto driver = std::unique_ptr<JackDriver>(new JackDriver);
    if (!driver->Connect()) return nullptr;
    return driver;
}

JackDriver::~JackDriver()
{
    CloseClient();
}

bool JackDriver::Connect()
{
    QuietJack();
    // Before the client opens: PipeWire reads its properties only then.
    jackclient::AskForVerbatimMidi();
    jack_status_t status{};
    client_ = jack_client_open(kClientName, JackNoStartServer, &status);
    if (client_ == nullptr) return false;
    jack_set_process_callback(
        client_,
        [](jack_nframes_t frames, void* self) {
            static_cast<JackDriver*>(self)->Process(frames);
            return 0;
        },
        this);
    notifier_.store(0);
    watch_ = {client_,
              [](void* self) {
                  auto& driver = *static_cast<JackDriver*>(self);
                  driver.alive_.store(false);
                  // Told on libjack's notification thread (else on the process
                  // thread): the close waits for that thread to end.
                  if (!pthread_equal(pthread_self(), jack_client_thread_id(driver.client_)))
                      driver.notifier_.store(gettid());
              },
              this};
    jackclient::WatchServer(watch_);
    // Any change of ports or links, and each new graph (a link shows in
    // the graph a cycle or so after the change): check the links again.
    jack_set_port_connect_callback(
        client_, [](jack_port_id_t, jack_port_id_t, int, void* self) { static_cast<JackDriver*>(self)->CheckLinks(); },
        this);
    departures_.store(0);
    jack_set_port_registration_callback(
        client_,
        [](jack_port_id_t, int registered, void* self) {
            auto& driver = *static_cast<JackDriver*>(self);
            if (registered == 0) driver.departures_.fetch_add(1);
            driver.CheckLinks();
            device_change::Report();
        },
        this);
    // A renamed port is another device to the lists.
    jack_set_port_rename_callback(
        client_, [](jack_port_id_t, const char*, const char*, void*) { device_change::Report(); }, nullptr);
    jack_set_graph_order_callback(
        client_,
        [](void* self) {
            static_cast<JackDriver*>(self)->CheckLinks();
            return 0;
        },
        this);
    eventsPerCycle_ = jackclient::ShortMessagesPerCycle(client_);
    microsPerFrame_ = 1e6 / jack_get_sample_rate(client_);
    if (jack_activate(client_) != 0) {
        jack_client_close(client_);
        client_ = nullptr;
        return false;
    }
    alive_.store(true);
    return true;
}

void JackDriver::CloseClient()
{
    if (client_ == nullptr) return;
    // A client whose server went away is closed too: that frees its side.
    if (alive_.load()) {
        jack_deactivate(client_);
    } else if (!OnPipeWire()) {
        // But not before jackd's libjack has let its notification thread
        // end: the close stops that thread wherever it is, and stopped
        // while it handles a notification (the server sends a few more
        // after telling it is going) it keeps a lock that every later open
        // and close of a client in this process then waits for, forever
        // (seen with jackd 1.9.21 on a busy machine). The thread ends by
        // itself once it has read all the server sent.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!NotifierEnded() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    jack_client_close(client_);
    client_ = nullptr;
    alive_.store(false);
    // Its ports went with it.
    for (InputPort& input : inputs_) input.kept = nullptr;
    for (OutputPort& output : outputs_) output.kept = nullptr;
}

bool JackDriver::NotifierEnded() const
{
    const pid_t notifier = notifier_.load();
    if (notifier == 0) return false;
    const std::string task = "/proc/self/task/" + std::to_string(notifier);
    return access(task.c_str(), F_OK) != 0;
}

bool JackDriver::AnyPortOpen() const
{
    for (const InputPort& input : inputs_)
        if (input.port.load() != nullptr) return true;
    for (const OutputPort& output : outputs_)
        if (output.port.load() != nullptr) return true;
    return false;
}

bool JackDriver::EnsureClient()
{
    if (Alive() && !(OnPipeWire() && departures_.load() != 0 && !AnyPortOpen())) return true;
    if (AnyPortOpen()) return false;
    CloseClient();
    return Connect();
}

std::vector<Device> JackDriver::List(Direction direction)
{
    std::vector<Device> devices;
    if (!EnsureClient()) return devices;
    // Inputs are the ports others send MIDI from: their output ports.
    const unsigned long flags = direction == Direction::Input ? JackPortIsOutput : JackPortIsInput;
    const char** names = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    if (names == nullptr) return devices;
    const std::string ours = std::string(jack_get_client_name(client_)) + ":";
    for (const char** name = names; *name != nullptr; ++name) {
        if (std::strncmp(*name, ours.c_str(), ours.size()) == 0) continue;
        jack_port_t* port = jack_port_by_name(client_, *name);
        if (port == nullptr) continue;
        devices.push_back({*name, DisplayName(port, *name)});
    }
    jack_free(names);
    NumberRepeatedNames(devices);
    return devices;
}

bool JackDriver::StillLinked(const Link& link) const
{
    jack_port_t* ours = link.port.load();
    return ours != nullptr && jack_port_connected_to(ours, link.peer.c_str());
}

void JackDriver::CheckLinks() noexcept
{
    // A close stops watching its link, then waits for checking_ to drop
    // before it changes the link or unregisters the port: sequentially
    // consistent, so a check either sees the link unwatched or is waited for.
    checking_.fetch_add(1);
    auto check = [&](Link& link) {
        if (link.watched.load() && !link.lost.load() && !StillLinked(link)) link.lost.store(true);
    };
    for (InputPort& input : inputs_) check(input);
    for (OutputPort& output : outputs_) check(output);
    checking_.fetch_sub(1);
}

MMRESULT JackDriver::OpenLink(Link& link, const Device& device, const char* name, bool input)
{
    if (!EnsureClient()) return MMSYSERR_NODRIVER;
    if (jack_port_by_name(client_, device.id.c_str()) == nullptr) return MIDIERR_NODEVICE;
    if (link.kept == nullptr)
        link.kept =
            jack_port_register(client_, name, JACK_DEFAULT_MIDI_TYPE, input ? JackPortIsInput : JackPortIsOutput, 0);
    jack_port_t* port = link.kept;
    if (port == nullptr) return MMSYSERR_NOMEM;
    link.peer = device.id;
    link.lost.store(false);
    link.port.store(port);
    const int linked = input ? jack_connect(client_, device.id.c_str(), jack_port_name(port))
                             : jack_connect(client_, jack_port_name(port), device.id.c_str());
    if (linked != 0 && linked != EEXIST) {
        CloseLink(link);
        return MIDIERR_NODEVICE;
    }
    // An input's link is watched from midiInStart, which starts the channel
    // first, so that nothing the link carries once live is dropped.
    if (!input && !WatchOnceLive(link)) {
        CloseLink(link);
        return MIDIERR_NODEVICE;
    }
    return MMSYSERR_NOERROR;
}

bool JackDriver::WatchOnceLive(Link& link)
{
    // The cycle reads a new link from the graph a cycle or so after
    // jack_connect returns. Waited for, so that the link carries messages
    // once the call returns, and so that a check sees this link, not what
    // the graph still shows of an earlier one with the same port ids.
    const auto peerGone = [&] { return jack_port_by_name(client_, link.peer.c_str()) == nullptr; };
    const bool shown = WaitFor([&] { return StillLinked(link) || peerGone(); });
    if (peerGone()) return false;
    // PipeWire carries data on a new link only some cycles after its graph
    // shows it. Waiting two cycles, a message of the first few cycles after
    // a Connect (input and output linked anew) was lost about once in a
    // hundred Connects; waiting eight, still about one in a thousand on a
    // busy machine. The JACK API shows no sign of the moment itself.
    if (shown && OnPipeWire()) {
        const std::uint64_t seen = cycles_.load();
        WaitFor([&] { return cycles_.load() >= seen + 8; });
    }
    link.watched.store(true);
    // A departure between the wait and the watch, which no later
    // notification may report.
    if (shown && !StillLinked(link)) link.lost.store(true);
    return true;
}

void JackDriver::CloseLink(Link& link, OutputPort* output)
{
    jack_port_t* port = link.port.load();
    if (port == nullptr) return;
    link.watched.store(false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (checking_.load() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (Alive()) {
        if (output != nullptr) {
            // What was accepted goes out before the link is cut.
            output->closing.store(true);
            const std::uint64_t drained = output->drainedCycles.load();
            // Given up (no cycle ran for 2 s): what is left is counted, not
            // sent later on a link that may be gone by then.
            if (!WaitFor([&] { return output->drainedCycles.load() > drained; })) output->givenUp.store(true);
        }
        // Unlinked, and waited for until the graph shows it: the next link
        // of this port must not be taken for linked by what the graph still
        // shows of this one.
        jack_port_disconnect(client_, port);
        WaitFor([&] { return jack_port_connected(port) == 0; });
    }
    // busy_ and the port pointers are sequentially consistent: once a port
    // is cleared, a cycle that could still see it is counted in busy_.
    link.port.store(nullptr);
    const bool cyclesDone = WaitFor([&] { return busy_.load() == 0; });
    // The port stays registered, unlinked, for the next open of this slot:
    // libjack's notification thread walks the client's list of ports
    // without a lock (to work out latencies after any link changes), and
    // unregistering a port meanwhile crashes the process.
    if (output != nullptr) {
        output->closing.store(false);
        output->givenUp.store(false);
        // The ring has one consumer. A cycle still running (the application's
        // callback held it past the wait) may yet drain it: then the next
        // cycle empties it instead.
        if (cyclesDone) {
            DiscardQueued(*output);
        } else {
            output->staleLeft.store(true);
        }
    }
}

void JackDriver::DiscardQueued(OutputPort& output) noexcept
{
    QueuedMessage left;
    while (output.ring.Pop(left)) undelivered_.fetch_add(1);
}

}  // namespace winmm
