/*
 * Moves bytes to and from a raw MIDI device through two non-blocking handles, one for each
 * direction. Write retries at once while the device takes nothing, and Read sleeps in poll until
 * bytes come; both loops give up at a steady-clock deadline. Open must succeed before either is
 * called, as neither checks its handle.
 */
#include "raw_midi.h"

#include <poll.h>

#include <cstdio>

namespace testalsa {

bool RawMidi::Open(const std::string& device)
{
    if (snd_rawmidi_open(&in_, &out_, device.c_str(), SND_RAWMIDI_NONBLOCK) < 0) {
        in_ = out_ = nullptr;
        return false;
    }
    // A device delivers nothing to a reader that has never read: read once.
    std::uint8_t byte;
    // The length of 0 takes no byte, so nothing is lost to the first Read.
    snd_rawmidi_read(in_, &byte, 0);
    return true;
}

bool RawMidi::Write(const Bytes& bytes)
{
    std::size_t written = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (written < bytes.size() && std::chrono::steady_clock::now() < deadline) {
        // The device may take only part: if 2 of 3 bytes go, the next round offers 1 byte from
        // offset 2.
        const ssize_t result = snd_rawmidi_write(out_, bytes.data() + written, bytes.size() - written);
        if (result > 0) written += static_cast<std::size_t>(result);
        else if (result != -EAGAIN) return false;
    }
    return written == bytes.size() && snd_rawmidi_drain(out_) >= 0;
}

Bytes RawMidi::Read(std::size_t count, std::chrono::milliseconds timeout)
{
    Bytes bytes;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fd{};
    snd_rawmidi_poll_descriptors(in_, &fd, 1);
    while (bytes.size() < count) {
        std::uint8_t chunk[256];
        const ssize_t result = snd_rawmidi_read(in_, chunk, sizeof chunk);
        if (result > 0) {
            // A chunk is kept whole, so the result can exceed `count`: asked for 3 with 10
            // waiting, it returns 10.
            bytes.insert(bytes.end(), chunk, chunk + result);
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (result < 0 && result != -EAGAIN)) break;
        poll(&fd, 1, static_cast<int>(left.count()));
    }
    return bytes;
}

void RawMidi::Close()
{
    if (out_ != nullptr) {
        snd_rawmidi_drop(out_);
        snd_rawmidi_close(out_);
    }
    if (in_ != nullptr) snd_rawmidi_close(in_);
    in_ = out_ = nullptr;
}

std::string VirtualCardDevice(const std::string& clientName)
{
    int card = -1, device = -1;
    if (std::sscanf(clientName.c_str(), "Virtual Raw MIDI %d-%d", &card, &device) != 2) return {};
    return "hw:" + std::to_string(card) + "," + std::to_string(device);
}

SteadyWriter::SteadyWriter(RawMidi& raw)
    : thread_([this, &raw] {
          // stop_ is declared before thread_, so it is set up before this loop reads it; `raw`
          // must outlive the thread.
          while (!stop_.load()) {
              raw.Write(miditext::Hex("90 3C 64"));
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
      })
{
}

void SteadyWriter::Stop()
{
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

}  // namespace testalsa
