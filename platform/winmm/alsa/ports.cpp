// The sequencer client, port filtering and names.
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "alsa_driver.h"
#include "device_names.h"

namespace winmm {

namespace alsa {

namespace {
// The sequencer's own client (timer, announcements) is never a device.
constexpr int kSystemClient = SND_SEQ_CLIENT_SYSTEM;
constexpr unsigned kMidiTypes = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTH |
                                SND_SEQ_PORT_TYPE_APPLICATION | SND_SEQ_PORT_TYPE_HARDWARE |
                                SND_SEQ_PORT_TYPE_SOFTWARE;

constexpr int kInputPool = 2000;  // the most the sequencer gives a client

void Quiet(const char*, int, const char*, int, const char*, ...) {}
}  // namespace

std::vector<PortRecord> FilterPorts(const std::vector<PortRecord>& ports, int ourClient, Direction direction)
{
    // Inputs are ports we can read from, outputs ports we can write to.
    const unsigned wanted = direction == Direction::Input ? SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ
                                                          : SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    std::vector<PortRecord> kept;
    for (const PortRecord& port : ports) {
        if (port.client == ourClient || port.client == kSystemClient) continue;
        if ((port.capability & wanted) != wanted || (port.capability & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
        if ((port.type & kMidiTypes) == 0) continue;
        kept.push_back(port);
    }
    return kept;
}

namespace {

std::string FullName(const PortRecord& port)
{
    return port.clientName + ":" + port.portName;
}

// As `aconnect -l` names them: the client, then the port. Most ports of
// hardware repeat their client's name; those are shown once.
std::string ShownName(const PortRecord& port)
{
    // Kernel clients pad some port names with blanks.
    const std::string client = TrimmedName(port.clientName);
    const std::string name = TrimmedName(port.portName);
    if (name.empty()) return client;
    if (client.empty() || name == client) return name;
    return winmm::ShownName(client + ":" + name);
}

// The id of a list entry: "client:port", then '=' when no other port of
// the list had the same names (or '#' when one had), then the names.
constexpr char kOwnNames = '=';
constexpr char kSharedNames = '#';

}  // namespace

std::vector<Device> DevicesOf(const std::vector<PortRecord>& ports)
{
    std::vector<Device> devices;
    for (const PortRecord& port : ports) {
        std::size_t sameNames = 0;
        for (const PortRecord& other : ports) sameNames += FullName(other) == FullName(port);
        const std::string id = std::to_string(port.client) + ":" + std::to_string(port.port) +
                               (sameNames == 1 ? kOwnNames : kSharedNames) + FullName(port);
        devices.push_back({id, ShownName(port)});
    }
    NumberRepeatedNames(devices);
    return devices;
}

const PortRecord* FindDevice(const std::vector<PortRecord>& ports, const Device& device)
{
    int client = -1, port = -1, consumed = 0;
    char mark = 0;
    if (std::sscanf(device.id.c_str(), "%d:%d%c%n", &client, &port, &mark, &consumed) != 3) return nullptr;
    const std::string names = device.id.substr(static_cast<std::size_t>(consumed));
    for (const PortRecord& candidate : ports)
        if (candidate.client == client && candidate.port == port && FullName(candidate) == names) return &candidate;
    if (mark != kOwnNames) return nullptr;
    const PortRecord* found = nullptr;
    for (const PortRecord& candidate : ports) {
        if (FullName(candidate) != names) continue;
        if (found != nullptr) return nullptr;
        found = &candidate;
    }
    return found;
}

std::unique_ptr<Driver> AlsaDriver::Create()
{
    auto driver = std::unique_ptr<AlsaDriver>(new AlsaDriver);
    if (!driver->Connect()) return nullptr;
    return driver;
}

bool AlsaDriver::Connect()
{
    // Quiet: alsa-lib reports errors through a handler that prints.
    snd_lib_error_set_handler(Quiet);
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
        seq_ = nullptr;
        return false;
    }
    snd_seq_set_client_name(seq_, "midi-router");
    // Room for the longest burst the sequencer allows to wait for the
    // reader: the default (200 events) overflows on a burst under load.
    snd_seq_set_client_pool_input(seq_, kInputPool);
    // One read takes all of it, so that one wake-up hands on (and forwards
    // in one write) as much as the sequencer holds.
    snd_seq_set_input_buffer_size(seq_, kInputPool * sizeof(snd_seq_event_t));
    client_ = snd_seq_client_id(seq_);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (client_ < 0 || wake_ < 0) return false;
    // Departures arrive from the system's announcement port, which can only
    // be subscribed to a port that exists: a private one of our own. Without
    // it a vanished device would never be noticed, so it is no driver.
    announcements_ = snd_seq_create_simple_port(seq_, "announcements",
                                                SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                                SND_SEQ_PORT_TYPE_APPLICATION);
    if (announcements_ < 0 ||
        snd_seq_connect_from(seq_, announcements_, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0)
        return false;
    reader_ = std::thread([this] { Read(); });
    return true;
}

AlsaDriver::~AlsaDriver()
{
    if (reader_.joinable()) {
        const std::uint64_t one = 1;
        if (write(wake_, &one, sizeof one) == sizeof one) reader_.join();
        else reader_.detach();
    }
    if (wake_ >= 0) close(wake_);
    if (seq_ != nullptr) snd_seq_close(seq_);
}

std::vector<PortRecord> AlsaDriver::AllPorts()
{
    std::vector<PortRecord> ports;
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq_, client) >= 0) {
        const int id = snd_seq_client_info_get_client(client);
        snd_seq_port_info_set_client(port, id);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq_, port) >= 0) {
            ports.push_back({id, snd_seq_port_info_get_port(port), snd_seq_port_info_get_capability(port),
                             snd_seq_port_info_get_type(port), snd_seq_client_info_get_name(client),
                             snd_seq_port_info_get_name(port)});
        }
    }
    return ports;
}

std::vector<Device> AlsaDriver::List(Direction direction)
{
    return DevicesOf(FilterPorts(AllPorts(), client_, direction));
}

int AlsaDriver::NextPortNumber()
{
    // Numbers 1 to kLastPort in turn, skipping those open now.
    constexpr int kLastPort = 200;
    auto inUse = [&](int number) {
        for (const InputPort& input : inputs_)
            if (input.port.load() == number) return true;
        for (const Link& output : outputs_)
            if (output.port.load() == number) return true;
        return number == announcements_;
    };
    do lastPort_ = lastPort_ % kLastPort + 1;
    while (inUse(lastPort_));
    return lastPort_;
}

MMRESULT AlsaDriver::OpenLink(Link& link, const Device& device, bool input)
{
    const std::vector<PortRecord> ports = FilterPorts(AllPorts(), client_, input ? Direction::Input : Direction::Output);
    const PortRecord* peer = FindDevice(ports, device);
    if (peer == nullptr) return MIDIERR_NODEVICE;
    snd_seq_port_info_t* info;
    snd_seq_port_info_alloca(&info);
    snd_seq_port_info_set_name(info, input ? "in" : "out");
    snd_seq_port_info_set_capability(info, input ? SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE
                                                 : SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
    snd_seq_port_info_set_type(info, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    snd_seq_port_info_set_port(info, NextPortNumber());
    snd_seq_port_info_set_port_specified(info, 1);
    if (snd_seq_create_port(seq_, info) < 0) return MMSYSERR_NOMEM;
    const int port = snd_seq_port_info_get_port(info);
    const int linked = input ? snd_seq_connect_from(seq_, port, peer->client, peer->port)
                             : snd_seq_connect_to(seq_, port, peer->client, peer->port);
    if (linked < 0) {
        snd_seq_delete_simple_port(seq_, port);
        return MIDIERR_NODEVICE;
    }
    link.peer.store(peer->client << 8 | peer->port);
    link.lost.store(false);
    link.port.store(port);
    return MMSYSERR_NOERROR;
}

void AlsaDriver::CloseLink(Link& link, bool input)
{
    const int port = link.port.exchange(-1);
    if (port < 0) return;
    // Nothing the reader holds for this port may be left behind it.
    if (input) WaitForReaderToLeave();
    else WaitForBatchToClose();
    snd_seq_delete_simple_port(seq_, port);
}

}  // namespace alsa

std::unique_ptr<Driver> MakeAlsaDriver()
{
    return alsa::AlsaDriver::Create();
}

}  // namespace winmm
