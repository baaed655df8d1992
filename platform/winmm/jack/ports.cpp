// The JACK client, its life with the server, and the device lists.
#include <jack/metadata.h>
#include <jack/uuid.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "client_properties.h"
#include "device_names.h"
#include "jack_driver.h"

namespace winmm {

namespace {

constexpr const char* kClientName = "midi-router";

// PipeWire's libjack says so in its version string.
bool OnPipeWire()
{
    return std::strstr(jack_get_version_string(), "PipeWire") != nullptr;
}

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
    watch_ = {client_, [](void* self) { static_cast<JackDriver*>(self)->alive_.store(false); }, this};
    jackclient::WatchServer(watch_);
    jack_set_port_connect_callback(
        client_,
        [](jack_port_id_t a, jack_port_id_t b, int connected, void* self) {
            if (!connected) static_cast<JackDriver*>(self)->LinkBroken(a, b);
        },
        this);
    jack_set_port_registration_callback(
        client_,
        [](jack_port_id_t port, int registered, void* self) {
            if (!registered) static_cast<JackDriver*>(self)->LinkBroken(port, port);
        },
        this);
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
    if (alive_.load()) jack_deactivate(client_);
    jack_client_close(client_);
    client_ = nullptr;
    alive_.store(false);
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
    if (Alive()) return true;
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

void JackDriver::LinkBroken(jack_port_id_t a, jack_port_id_t b)
{
    // Notification thread: compares pointers only, never touches a port
    // that the window thread may be closing.
    jack_port_t* first = jack_port_by_id(client_, a);
    jack_port_t* second = jack_port_by_id(client_, b);
    auto check = [&](Link& link) {
        jack_port_t* ours = link.port.load();
        jack_port_t* peer = link.peer.load();
        if (ours == nullptr) return;
        const bool oursInvolved = ours == first || ours == second;
        const bool peerInvolved = peer == first || peer == second;
        // A disconnect names both ends; an unregistration names one port.
        if ((a == b && peerInvolved) || (oursInvolved && peerInvolved)) link.lost.store(true);
    };
    for (InputPort& input : inputs_) check(input);
    for (OutputPort& output : outputs_) check(output);
}

void JackDriver::WaitForCycleToLeave() const
{
    // busy_ and the port pointers are sequentially consistent: once a port is
    // cleared, a cycle that could still see it is counted in busy_. A server
    // that went away runs no more cycles; the deadline covers a stuck one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (busy_.load() != 0 && alive_.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

MMRESULT JackDriver::OpenLink(Link& link, const Device& device, const char* name, bool input)
{
    if (!EnsureClient()) return MMSYSERR_NODRIVER;
    jack_port_t* peer = jack_port_by_name(client_, device.id.c_str());
    if (peer == nullptr) return MIDIERR_NODEVICE;
    jack_port_t* port =
        jack_port_register(client_, name, JACK_DEFAULT_MIDI_TYPE, input ? JackPortIsInput : JackPortIsOutput, 0);
    if (port == nullptr) return MMSYSERR_NOMEM;
    link.peer.store(peer);
    link.lost.store(false);
    link.port.store(port);
    const int linked = input ? jack_connect(client_, device.id.c_str(), jack_port_name(port))
                             : jack_connect(client_, jack_port_name(port), device.id.c_str());
    if (linked != 0 && linked != EEXIST) {
        CloseLink(link);
        return MIDIERR_NODEVICE;
    }
    return MMSYSERR_NOERROR;
}

void JackDriver::CloseLink(Link& link)
{
    jack_port_t* port = link.port.exchange(nullptr);
    link.peer.store(nullptr);
    if (port == nullptr || !Alive()) return;
    WaitForCycleToLeave();
    jack_port_unregister(client_, port);
    // PipeWire 0.3: when a peer goes away after this client let go of it and
    // a new node takes the peer's id, nothing this client sends reaches the
    // new one (seen with 0.3.65). A client closed with its last port shows
    // no such thing: the next open starts with a fresh one.
    if (OnPipeWire() && !AnyPortOpen()) CloseClient();
}

}  // namespace winmm
