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

#include "deadline_wait.h"
#include "client_open.h"
#include "client_properties.h"
#include "device_change_seam.h"
#include "device_names.h"
#include "jack_driver.h"
#include "port_capacity.h"

namespace winmm {

namespace {

constexpr const char* kClientName = "midi-router";
// A client that connects and leaves at once, for what it makes libjack
// learn: see LearnNamesAnew.
constexpr const char* kNamesClientName = "midi-router-names";
constexpr const char* kInputNames[kMaxOpen] = {"in", "in-2", "in-3", "in-4", "in-5", "in-6", "in-7", "in-8"};
constexpr const char* kOutputNames[kMaxOpen] = {"out", "out-2", "out-3", "out-4",
                                                "out-5", "out-6", "out-7", "out-8"};

std::int64_t SteadyNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// PipeWire's libjack (0.3.65) keeps the properties of every port in one
// store per process, filled from the server only while a client connects:
// a pretty name set after that (a keyboard plugged in later, or again) is
// never seen, and the port shows under its plain name, so a link made to
// it by its pretty name would not come back. A client that connects and
// leaves at once fills the store anew for every client of the process.
void LearnNamesAnew()
{
    jack_status_t status{};
    if (jack_client_t* names = jackclient::Open(kNamesClientName, JackNoStartServer, &status); names != nullptr)
        jack_client_close(names);
}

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
    client_ = jackclient::Open(kClientName, JackNoStartServer, &status);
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
                  // Every device of the server went with it: the lists
                  // empty, and the links are let go.
                  device_change::Report();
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
    lastArrival_.store(0);  // this client's connect learnt every name there was
    jack_set_port_registration_callback(
        client_,
        [](jack_port_id_t id, int registered, void* self) {
            auto& driver = *static_cast<JackDriver*>(self);
            // Our own ports are no device. They go only as the client
            // deactivates: reported, the window would look, and open a new
            // client while this one still holds the name (the server's
            // return poll closes its client as the window opens its own).
            if (jack_port_t* port = jack_port_by_id(driver.client_, id);
                port != nullptr && jack_port_is_mine(driver.client_, port))
                return;
            if (registered == 0) {
                driver.departures_.fetch_add(1);
            } else {
                driver.lastArrival_.store(SteadyNanos());
            }
            driver.CheckLinks();
            device_change::Report();
        },
        this);
    // jackd tells of the ports of a client that deactivates, or dies, as
    // gone while they are still listed: it lets go of them only when it
    // closes the client, and says nothing more of them then. The client's
    // end comes after that.
    jack_set_client_registration_callback(
        client_,
        [](const char* name, int registered, void*) {
            // Our own names client's end is no change of devices.
            if (registered == 0 && std::strncmp(name, kNamesClientName, std::strlen(kNamesClientName)) != 0)
                device_change::Report();
        },
        nullptr);
    // A renamed port is another device to the lists.
    jack_set_port_rename_callback(
        client_, [](jack_port_id_t, const char*, const char*, void*) { device_change::Report(); }, nullptr);
    // So is a port whose program sets its pretty name after registering it.
    // Any property may name a port: reported without looking.
    jack_set_property_change_callback(
        client_, [](jack_uuid_t, const char*, jack_property_change_t, void*) { device_change::Report(); }, nullptr);
    jack_set_graph_order_callback(
        client_,
        [](void* self) {
            static_cast<JackDriver*>(self)->CheckLinks();
            return 0;
        },
        this);
    eventsPerCycle_ = jackclient::ShortMessagesPerCycle(client_);
    microsPerFrame_ = 1e6 / jack_get_sample_rate(client_);
    // The window opens one input and one output: their ports are registered
    // before the client activates. PipeWire's libjack (0.3.65) adds a port
    // to the client's table with no lock against the client's own process
    // thread, which walks that table after every cycle; a cycle that meets
    // an entry counted but not yet written crashes the process. Ports of
    // further slots (opened side by side) are registered at their first
    // open; one that fails here is tried again then.
    inputs_[0].kept = RegisterPort(0, true);
    outputs_[0].kept = RegisterPort(0, false);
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
        // But only once jackd's libjack notification thread has ended by
        // itself: stopped inside a notification, it keeps a lock that every
        // later client open in the process waits for, forever.
        WaitUntil([&] { return NotifierEnded(); }, std::chrono::seconds(5), std::chrono::milliseconds(1));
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

void JackDriver::LearnNamesIfPortsArrived()
{
    // At the first look after a port arrived, and once more at the first
    // look 0.4 s or more after it: a program may name its port a moment
    // after registering it, and the window looks once more half a second
    // after each change. Not at every list read of a look.
    constexpr std::int64_t kNaming = 400'000'000;
    const std::int64_t arrived = lastArrival_.load();
    if (!OnPipeWire() || arrived == 0) return;
    const std::int64_t learnt = namesLearnt_.load();
    const std::int64_t now = SteadyNanos();
    if (learnt > arrived && (learnt >= arrived + kNaming || now < arrived + kNaming)) return;
    namesLearnt_.store(now);
    LearnNamesAnew();
    namesClients_.fetch_add(1);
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
    LearnNamesIfPortsArrived();
    // Inputs are the ports others send MIDI from: their output ports.
    const unsigned long flags = direction == Direction::Input ? JackPortIsOutput : JackPortIsInput;
    const char** names = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    if (names == nullptr) return devices;
    const std::string ours = std::string(jack_get_client_name(client_)) + ":";
    for (const char** name = names; *name != nullptr; ++name) {
        if (std::strncmp(*name, ours.c_str(), ours.size()) == 0) continue;
        jack_port_t* port = jack_port_by_name(client_, *name);
        if (port == nullptr) continue;
        // The full name is the unit: a port's twin has another one.
        devices.push_back({*name, DisplayName(port, *name), *name});
    }
    jack_free(names);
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

jack_port_t* JackDriver::RegisterPort(std::size_t slot, bool input)
{
    return jack_port_register(client_, input ? kInputNames[slot] : kOutputNames[slot], JACK_DEFAULT_MIDI_TYPE,
                              input ? JackPortIsInput : JackPortIsOutput, 0);
}

MMRESULT JackDriver::OpenLink(Link& link, const Device& device, std::size_t slot, bool input)
{
    if (!EnsureClient()) return MMSYSERR_NODRIVER;
    if (jack_port_by_name(client_, device.id.c_str()) == nullptr) return MIDIERR_NODEVICE;
    if (link.kept == nullptr) link.kept = RegisterPort(slot, input);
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
    // shows it, and the JACK API shows no sign of the moment: eight cycles
    // (two lost a message in about a hundred Connects).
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
    WaitUntil([&] { return checking_.load() == 0; }, std::chrono::seconds(2));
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
