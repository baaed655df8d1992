// The sequencer client, port filtering and names.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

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

// One look at the card's control device, once per client of a card, when a
// list is read.
std::string PlaceOfCard(int card)
{
    if (card < 0) return {};
    char* longName = nullptr;
    if (snd_card_get_longname(card, &longName) < 0 || longName == nullptr) return {};
    std::string place = CardPlace(longName);
    std::free(longName);
    return place;
}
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

// What tells a unit from its twins and stays when it is plugged back: the
// names, and the card's place where there is one.
std::string UnitOf(const PortRecord& port)
{
    return port.place.empty() ? FullName(port) : FullName(port) + " at " + port.place;
}

}  // namespace

std::string CardPlace(const std::string& longName)
{
    // USB: "<product> at usb-<bus>-<port path>, <speed> speed"; PCI: "<name>
    // at 0x<address> irq <n>". Names with no " at " say nothing of a place.
    constexpr std::string_view kAt = " at ";
    const std::size_t at = longName.rfind(kAt);
    if (at == std::string::npos) return {};
    const std::size_t begin = at + kAt.size();
    const std::size_t end = longName.find(',', begin);
    return TrimmedName(longName.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
}

std::vector<Device> DevicesOf(const std::vector<PortRecord>& ports)
{
    // The id, "client:port=names", stays the same while the port is there,
    // whatever its twins do: the front end keeps a number by it.
    std::vector<Device> devices;
    for (const PortRecord& port : ports) {
        const std::string id = std::to_string(port.client) + ":" + std::to_string(port.port) + "=" + FullName(port);
        devices.push_back({id, ShownName(port), UnitOf(port)});
    }
    return devices;
}

const PortRecord* FindDevice(const std::vector<PortRecord>& ports, const Device& device)
{
    int client = -1, port = -1, consumed = -1;
    if (std::sscanf(device.id.c_str(), "%d:%d=%n", &client, &port, &consumed) != 2 || consumed < 0) return nullptr;
    const std::string names = device.id.substr(static_cast<std::size_t>(consumed));
    for (const PortRecord& candidate : ports)
        if (candidate.client == client && candidate.port == port && FullName(candidate) == names) return &candidate;
    // Elsewhere only a card that tells its place: names alone may be a twin's.
    const PortRecord* found = nullptr;
    for (const PortRecord& candidate : ports) {
        if (candidate.place.empty() || UnitOf(candidate) != device.unit) continue;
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
    // Blocking: the reader waits in its read. Sends are direct events, which
    // never wait either way: a full receiver refuses them.
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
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
    if (client_ < 0) return false;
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
    if (reader_.joinable()) StopReader();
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
        const std::string place = PlaceOfCard(snd_seq_client_info_get_card(client));
        snd_seq_port_info_set_client(port, id);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq_, port) >= 0) {
            ports.push_back({id, snd_seq_port_info_get_port(port), snd_seq_port_info_get_capability(port),
                             snd_seq_port_info_get_type(port), snd_seq_client_info_get_name(client),
                             snd_seq_port_info_get_name(port), place});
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
    // A peer that left since the connect was announced before the reader
    // could know this link: only the sequencer can tell now.
    if (!Subscribed(link, input)) {
        CloseLink(link, input);
        return MIDIERR_NODEVICE;
    }
    return MMSYSERR_NOERROR;
}

bool AlsaDriver::Subscribed(const Link& link, bool input) const
{
    const int peer = link.peer.load();
    const snd_seq_addr_t ours{static_cast<unsigned char>(client_), static_cast<unsigned char>(link.port.load())};
    const snd_seq_addr_t theirs{static_cast<unsigned char>(peer >> 8), static_cast<unsigned char>(peer & 0xFF)};
    snd_seq_port_subscribe_t* subscription;
    snd_seq_port_subscribe_alloca(&subscription);
    snd_seq_port_subscribe_set_sender(subscription, input ? &theirs : &ours);
    snd_seq_port_subscribe_set_dest(subscription, input ? &ours : &theirs);
    // Any refusal means the same: no such port of ours or theirs, or no
    // subscription between them.
    return snd_seq_get_port_subscription(seq_, subscription) >= 0;
}

MMRESULT AlsaDriver::LinkState(Link& link, bool input) const
{
    if (link.port.load() >= 0 && !link.lost.load() && !Subscribed(link, input)) link.lost.store(true);
    return link.lost.load() ? MIDIERR_NODEVICE : MMSYSERR_NOERROR;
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
