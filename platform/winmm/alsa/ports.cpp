// The sequencer client, port filtering and names.
#include <sys/eventfd.h>
#include <unistd.h>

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

Device DeviceOf(const PortRecord& port)
{
    // Port names usually carry the device's name; the client's stands in
    // for an unnamed port.
    const std::string& shown = port.portName.empty() ? port.clientName : port.portName;
    return {port.clientName + ":" + port.portName, CapsName(shown)};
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
    client_ = snd_seq_client_id(seq_);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (client_ < 0 || wake_ < 0) return false;
    // Port and client departures arrive on the announcement port.
    snd_seq_connect_from(seq_, 0, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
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
    std::vector<Device> devices;
    for (const PortRecord& port : FilterPorts(AllPorts(), client_, direction)) devices.push_back(DeviceOf(port));
    NumberRepeatedNames(devices);
    return devices;
}

MMRESULT AlsaDriver::OpenLink(Link& link, const Device& device, bool input)
{
    // Found again by name: client numbers change when a device comes back.
    const PortRecord* peer = nullptr;
    const std::vector<PortRecord> ports = AllPorts();
    for (const PortRecord& port : ports)
        if (port.client != client_ && DeviceOf(port).id == device.id) peer = &port;
    if (peer == nullptr) return MIDIERR_NODEVICE;
    const unsigned capability = input ? SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE
                                      : SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    const int port = snd_seq_create_simple_port(seq_, input ? "in" : "out", capability,
                                                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0) return MMSYSERR_NOMEM;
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
    if (input) WaitForReaderToLeave();
    snd_seq_delete_simple_port(seq_, port);
}

}  // namespace alsa

std::unique_ptr<Driver> MakeAlsaDriver()
{
    return alsa::AlsaDriver::Create();
}

}  // namespace winmm
