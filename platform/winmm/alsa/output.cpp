// ALSA output: the reader thread's sends go out in one write per wake-up,
// other threads' sends straight away, in the order they were made.
#include <cerrno>
#include <chrono>
#include <ctime>

#include "deadline_wait.h"
#include "alsa_driver.h"

namespace winmm::alsa {

bool EncodeShort(const std::uint8_t* bytes, std::size_t count, snd_seq_event_t& event)
{
    if (count == 0) return false;
    const std::uint8_t status = bytes[0];
    const auto channel = static_cast<unsigned char>(status & 0x0F);
    const int first = count > 1 ? bytes[1] : 0;
    const int second = count > 2 ? bytes[2] : 0;
    auto note = [&](snd_seq_event_type_t type) {
        event.type = type;
        event.data.note.channel = channel;
        event.data.note.note = static_cast<unsigned char>(first);
        event.data.note.velocity = static_cast<unsigned char>(second);
        return count == 3;
    };
    auto control = [&](snd_seq_event_type_t type, unsigned param, int value, std::size_t length) {
        event.type = type;
        event.data.control.channel = channel;
        event.data.control.param = param;
        event.data.control.value = value;
        return count == length;
    };
    auto simple = [&](snd_seq_event_type_t type) {
        event.type = type;
        return count == 1;
    };
    switch (status & 0xF0) {
    case 0x80: return note(SND_SEQ_EVENT_NOTEOFF);
    case 0x90: return note(SND_SEQ_EVENT_NOTEON);
    case 0xA0: return note(SND_SEQ_EVENT_KEYPRESS);
    case 0xB0: return control(SND_SEQ_EVENT_CONTROLLER, static_cast<unsigned>(first), second, 3);
    case 0xC0: return control(SND_SEQ_EVENT_PGMCHANGE, 0, first, 2);
    case 0xD0: return control(SND_SEQ_EVENT_CHANPRESS, 0, first, 2);
    case 0xE0: return control(SND_SEQ_EVENT_PITCHBEND, 0, (second << 7 | first) - 8192, 3);
    default: break;
    }
    switch (status) {
    case 0xF1: return control(SND_SEQ_EVENT_QFRAME, 0, first, 2);
    case 0xF2: return control(SND_SEQ_EVENT_SONGPOS, 0, second << 7 | first, 3);
    case 0xF3: return control(SND_SEQ_EVENT_SONGSEL, 0, first, 2);
    case 0xF6: return simple(SND_SEQ_EVENT_TUNE_REQUEST);
    case 0xF8: return simple(SND_SEQ_EVENT_CLOCK);
    case 0xFA: return simple(SND_SEQ_EVENT_START);
    case 0xFB: return simple(SND_SEQ_EVENT_CONTINUE);
    case 0xFC: return simple(SND_SEQ_EVENT_STOP);
    case 0xFE: return simple(SND_SEQ_EVENT_SENSING);
    case 0xFF: return simple(SND_SEQ_EVENT_RESET);
    default: return false;
    }
}

MMRESULT AlsaDriver::OpenOutput(std::size_t slot, const Device& device)
{
    return OpenLink(outputs_[slot], device, false);
}

void AlsaDriver::CloseOutput(std::size_t slot)
{
    CloseLink(outputs_[slot], false);
}

namespace {

// How long a send waits for a full receiver to take its event, in pauses:
// the receiver reads what it holds in well under a millisecond when it
// runs at all. Pauses, not a spin: the reader thread sends too.
constexpr int kRoomPauses = 20;
constexpr timespec kRoomPause{0, 100'000};
// How long another thread's send waits for the reader to send what it
// holds: the reader hands on one read (up to 2,000 events, each through the
// application's callback) before it writes. Bounded for a callback that
// hangs; far above what a batch takes on a slow, busy machine.
constexpr auto kBatchDeadline = std::chrono::seconds(1);

bool Refused(int result)
{
    // The receiver's queue is full (older kernels say -ENOMEM).
    return result == -EAGAIN || result == -ENOMEM;
}

}  // namespace

MMRESULT AlsaDriver::Send(std::size_t slot, const std::uint8_t* bytes, std::size_t count) noexcept
{
    Link& output = outputs_[slot];
    const int port = output.port.load(std::memory_order_relaxed);
    if (port < 0) return MMSYSERR_INVALHANDLE;
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    if (!EncodeShort(bytes, count, event)) return MMSYSERR_INVALPARAM;
    snd_seq_ev_set_source(&event, port);
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    if (OnReader()) {
        if (!Batch(event)) {
            undelivered_.fetch_add(1, std::memory_order_relaxed);
            return MMSYSERR_ERROR;
        }
    } else {
        WaitForBatchToClose();
        // A fixed-size event goes out in one write(); a direct event never
        // waits for the receiver, so a full one refuses it.
        int result = snd_seq_event_output_direct(seq_, &event);
        if (Refused(result) && !output.congested.load(std::memory_order_relaxed)) {
            for (int pause = 0; pause < kRoomPauses && Refused(result); ++pause) {
                nanosleep(&kRoomPause, nullptr);
                result = snd_seq_event_output_direct(seq_, &event);
            }
        }
        output.congested.store(Refused(result), std::memory_order_relaxed);
        if (result < 0) {
            undelivered_.fetch_add(1, std::memory_order_relaxed);
            return Refused(result) ? MIDIERR_NOTREADY : MMSYSERR_ERROR;
        }
    }
    return output.lost.load(std::memory_order_relaxed) ? MIDIERR_NODEVICE : MMSYSERR_NOERROR;
}

bool AlsaDriver::Batch(snd_seq_event_t& event) noexcept
{
    int result = snd_seq_event_output_buffer(seq_, &event);
    if (result == -EAGAIN) {
        DrainBatch();
        result = snd_seq_event_output_buffer(seq_, &event);
    }
    if (result < 0) return false;
    // Set before the send returns: a later send from another thread waits.
    batchOpen_.store(true);
    return true;
}

void AlsaDriver::DrainBatch() noexcept
{
    // Each write takes events in order until one fails; that one is then
    // first in the buffer. A refused one (a full receiver) waits for room,
    // at most one wait per batch, then it is dropped and counted.
    int pauses = 0;
    for (int result = snd_seq_drain_output(seq_); result != 0; result = snd_seq_drain_output(seq_)) {
        // Bytes left (newer alsa-lib) also mean the first was refused.
        if ((result > 0 || Refused(result)) && pauses < kRoomPauses) {
            nanosleep(&kRoomPause, nullptr);
            ++pauses;
            continue;
        }
        if (snd_seq_extract_output(seq_, nullptr) < 0) break;
        undelivered_.fetch_add(1, std::memory_order_relaxed);
    }
    batchOpen_.store(false);
}

void AlsaDriver::WaitForBatchToClose() const noexcept
{
    // The reader closes its batch once it has handed on one read's events;
    // past the deadline the send goes out anyway (late order beats a loss).
    if (OnReader()) return;
    WaitUntil([&] { return !batchOpen_.load(); }, kBatchDeadline, std::chrono::microseconds(0));
}

MMRESULT AlsaDriver::OutputState(std::size_t slot)
{
    return LinkState(outputs_[slot], false);
}

}  // namespace winmm::alsa
