// ALSA input: the reader thread, where sequencer events become the
// application's callbacks.
#include <poll.h>

#include <cerrno>
#include <chrono>

#include "alsa_driver.h"
#include "input_channel.h"

namespace winmm::alsa {

std::size_t DecodeShort(const snd_seq_event_t& event, std::uint8_t (&bytes)[3])
{
    const auto channel = [&](std::uint8_t status, unsigned char number) {
        return static_cast<std::uint8_t>(status | (number & 0x0F));
    };
    const auto seven = [](int value) { return static_cast<std::uint8_t>(value & 0x7F); };
    const snd_seq_ev_note_t& note = event.data.note;
    const snd_seq_ev_ctrl_t& control = event.data.control;
    switch (event.type) {
    case SND_SEQ_EVENT_NOTEOFF: bytes[0] = channel(0x80, note.channel); break;
    case SND_SEQ_EVENT_NOTEON: bytes[0] = channel(0x90, note.channel); break;
    case SND_SEQ_EVENT_KEYPRESS: bytes[0] = channel(0xA0, note.channel); break;
    case SND_SEQ_EVENT_CONTROLLER:
        bytes[0] = channel(0xB0, control.channel);
        bytes[1] = seven(static_cast<int>(control.param));
        bytes[2] = seven(control.value);
        return 3;
    case SND_SEQ_EVENT_PGMCHANGE: bytes[0] = channel(0xC0, control.channel); bytes[1] = seven(control.value); return 2;
    case SND_SEQ_EVENT_CHANPRESS: bytes[0] = channel(0xD0, control.channel); bytes[1] = seven(control.value); return 2;
    case SND_SEQ_EVENT_PITCHBEND:
        bytes[0] = channel(0xE0, control.channel);
        bytes[1] = seven(control.value + 8192);
        bytes[2] = seven((control.value + 8192) >> 7);
        return 3;
    case SND_SEQ_EVENT_QFRAME: bytes[0] = 0xF1; bytes[1] = seven(control.value); return 2;
    case SND_SEQ_EVENT_SONGPOS:
        bytes[0] = 0xF2;
        bytes[1] = seven(control.value);
        bytes[2] = seven(control.value >> 7);
        return 3;
    case SND_SEQ_EVENT_SONGSEL: bytes[0] = 0xF3; bytes[1] = seven(control.value); return 2;
    case SND_SEQ_EVENT_TUNE_REQUEST: bytes[0] = 0xF6; return 1;
    case SND_SEQ_EVENT_CLOCK: bytes[0] = 0xF8; return 1;
    case SND_SEQ_EVENT_START: bytes[0] = 0xFA; return 1;
    case SND_SEQ_EVENT_CONTINUE: bytes[0] = 0xFB; return 1;
    case SND_SEQ_EVENT_STOP: bytes[0] = 0xFC; return 1;
    case SND_SEQ_EVENT_SENSING: bytes[0] = 0xFE; return 1;
    case SND_SEQ_EVENT_RESET: bytes[0] = 0xFF; return 1;
    default: return 0;
    }
    bytes[1] = seven(note.note);
    bytes[2] = seven(note.velocity);
    return 3;
}

MMRESULT AlsaDriver::OpenInput(std::size_t slot, const Device& device, InputChannel& channel)
{
    inputs_[slot].channel.store(&channel);
    return OpenLink(inputs_[slot], device, true);
}

void AlsaDriver::CloseInput(std::size_t slot)
{
    CloseLink(inputs_[slot], true);
}

MMRESULT AlsaDriver::InputState(std::size_t slot)
{
    return inputs_[slot].lost.load() ? MIDIERR_NODEVICE : MMSYSERR_NOERROR;
}

void AlsaDriver::WaitForReaderToLeave() const
{
    // As on JACK: the port is cleared first, so a later event never finds it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (busy_.load() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

void AlsaDriver::Read()
{
    // Set up once; the loop itself allocates nothing.
    const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
    std::vector<pollfd> fds(static_cast<std::size_t>(count) + 1);
    snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(count), POLLIN);
    fds.back() = {wake_, POLLIN, 0};
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
        if (fds.back().revents != 0) return;
        snd_seq_event_t* event = nullptr;
        int result;
        // -ENOSPC: the sequencer dropped events while we lagged; read on.
        while ((result = snd_seq_event_input(seq_, &event)) >= 0 || result == -ENOSPC)
            if (result >= 0 && event != nullptr) Deliver(*event);
    }
}

void AlsaDriver::Departed(int client, int port)
{
    auto check = [&](Link& link) {
        const int peer = link.peer.load();
        if (link.port.load() >= 0 && (peer >> 8) == client && (port < 0 || (peer & 0xFF) == port)) link.lost.store(true);
    };
    for (InputPort& input : inputs_) check(input);
    for (Link& output : outputs_) check(output);
}

void AlsaDriver::Deliver(const snd_seq_event_t& event)
{
    switch (event.type) {
    case SND_SEQ_EVENT_CLIENT_EXIT:
        Departed(event.data.addr.client, -1);
        return;
    case SND_SEQ_EVENT_PORT_EXIT:
        Departed(event.data.addr.client, event.data.addr.port);
        return;
    case SND_SEQ_EVENT_PORT_UNSUBSCRIBED:
        Departed(event.data.connect.sender.client, event.data.connect.sender.port);
        Departed(event.data.connect.dest.client, event.data.connect.dest.port);
        return;
    default:
        break;
    }
    busy_.fetch_add(1);
    for (InputPort& input : inputs_) {
        if (input.port.load() != event.dest.port) continue;
        InputChannel* channel = input.channel.load();
        if (event.type == SND_SEQ_EVENT_SYSEX) {
            channel->Receive(static_cast<const std::uint8_t*>(event.data.ext.ptr), event.data.ext.len, NowMicros());
        } else {
            std::uint8_t bytes[3];
            if (const std::size_t count = DecodeShort(event, bytes)) channel->Receive(bytes, count, NowMicros());
        }
        break;
    }
    busy_.fetch_sub(1);
}

}  // namespace winmm::alsa
