// ALSA input: the reader thread, where sequencer events become the
// application's callbacks.
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "deadline_wait.h"
#include "alsa_driver.h"
#include "device_change_seam.h"
#include "input_channel.h"
#include "realtime.h"

namespace winmm::alsa {

namespace {

// Fills the bytes of DecodeEvent, one whole message at a time.
class MessageWriter {
public:
    explicit MessageWriter(std::uint8_t (&bytes)[kMaxEventBytes]) : bytes_(bytes) {}

    void Put(std::uint8_t status) { bytes_[count_++] = status; }
    void Put(std::uint8_t status, long first)
    {
        Put(status);
        bytes_[count_++] = static_cast<std::uint8_t>(first & 0x7F);
    }
    void Put(std::uint8_t status, long first, long second)
    {
        Put(status, first);
        bytes_[count_++] = static_cast<std::uint8_t>(second & 0x7F);
    }
    std::size_t Count() const { return count_; }

private:
    std::uint8_t (&bytes_)[kMaxEventBytes];
    std::size_t count_ = 0;
};

std::uint8_t OnChannel(std::uint8_t status, unsigned char channel)
{
    return static_cast<std::uint8_t>(status | (channel & 0x0F));
}

// How often the stop is sent, 100 ms apart, before the reader is simply
// waited for.
constexpr int kStopAttempts = 20;

}  // namespace

std::size_t DecodeEvent(const snd_seq_event_t& event, std::uint8_t (&bytes)[kMaxEventBytes])
{
    MessageWriter out(bytes);
    const snd_seq_ev_note_t& note = event.data.note;
    const snd_seq_ev_ctrl_t& control = event.data.control;
    const long param = static_cast<long>(control.param);
    const long value = control.value;
    const std::uint8_t controller = OnChannel(0xB0, control.channel);
    switch (event.type) {
    case SND_SEQ_EVENT_NOTEOFF: out.Put(OnChannel(0x80, note.channel), note.note, note.velocity); break;
    case SND_SEQ_EVENT_NOTEON: out.Put(OnChannel(0x90, note.channel), note.note, note.velocity); break;
    case SND_SEQ_EVENT_KEYPRESS: out.Put(OnChannel(0xA0, note.channel), note.note, note.velocity); break;
    case SND_SEQ_EVENT_CONTROLLER: out.Put(controller, param, value); break;
    case SND_SEQ_EVENT_CONTROL14:
        // Controllers 0-31 are the coarse halves; 32 up the fine halves of
        // those, and above that controllers without a fine half.
        if (param < 32) {
            out.Put(controller, param, value >> 7);
            out.Put(controller, param + 32, value);
        } else {
            out.Put(controller, param, value);
        }
        break;
    case SND_SEQ_EVENT_NONREGPARAM:
    case SND_SEQ_EVENT_REGPARAM: {
        // Parameter number (coarse, fine), then data entry (coarse, fine).
        const bool registered = event.type == SND_SEQ_EVENT_REGPARAM;
        out.Put(controller, registered ? 0x65 : 0x63, param >> 7);
        out.Put(controller, registered ? 0x64 : 0x62, param);
        out.Put(controller, 0x06, value >> 7);
        out.Put(controller, 0x26, value);
        break;
    }
    case SND_SEQ_EVENT_PGMCHANGE: out.Put(OnChannel(0xC0, control.channel), value); break;
    case SND_SEQ_EVENT_CHANPRESS: out.Put(OnChannel(0xD0, control.channel), value); break;
    case SND_SEQ_EVENT_PITCHBEND: out.Put(OnChannel(0xE0, control.channel), value + 8192, (value + 8192) >> 7); break;
    case SND_SEQ_EVENT_QFRAME: out.Put(0xF1, value); break;
    case SND_SEQ_EVENT_SONGPOS: out.Put(0xF2, value, value >> 7); break;
    case SND_SEQ_EVENT_SONGSEL: out.Put(0xF3, value); break;
    case SND_SEQ_EVENT_TUNE_REQUEST: out.Put(0xF6); break;
    case SND_SEQ_EVENT_CLOCK: out.Put(0xF8); break;
    case SND_SEQ_EVENT_START: out.Put(0xFA); break;
    case SND_SEQ_EVENT_CONTINUE: out.Put(0xFB); break;
    case SND_SEQ_EVENT_STOP: out.Put(0xFC); break;
    case SND_SEQ_EVENT_SENSING: out.Put(0xFE); break;
    case SND_SEQ_EVENT_RESET: out.Put(0xFF); break;
    default: break;
    }
    return out.Count();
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
    return LinkState(inputs_[slot], true);
}

void AlsaDriver::WaitForReaderToLeave() const
{
    // As on JACK: the port is cleared first, so a later event never finds it.
    WaitUntil([&] { return busy_.load() == 0; }, std::chrono::seconds(2), std::chrono::microseconds(0));
}

void AlsaDriver::Read()
{
    readerId_.store(std::this_thread::get_id());
    // Named for tools (top, ps -L) and tests; raised where allowed, quietly
    // as before where not.
    pthread_setname_np(pthread_self(), kReaderName);
    RaiseToRealtime(kReaderPriority);
    RealtimePacer pacer;
    snd_seq_event_t* event = nullptr;
    // The handle blocks: a read waits for input and takes what the
    // sequencer holds by then, so one system call per wake-up, where a poll
    // first would be two. Its events share one time stamp, as a clock read
    // per event costs more than the rest of the way where the clock is slow
    // to read (an HPET, a virtual machine). The events it buffered are
    // handed on without another call; asking for more would be a read that
    // finds nothing, or waits.
    for (;;) {
        const int result = snd_seq_event_input(seq_, &event);
        if (stopping_.load()) break;
        const std::uint64_t now = NowMicros();
        if (!Take(result, event, now)) {
            PauseAfterFailedRead(result);
            continue;
        }
        pacer.PaceSoon();
        while (snd_seq_event_input_pending(seq_, 0) > 0) {
            // Read first: `event` is what the read sets.
            const int next = snd_seq_event_input(seq_, &event);
            Take(next, event, now);
            pacer.PaceSoon();
        }
        // What the application sent meanwhile goes out in one write.
        if (batchOpen_.load(std::memory_order_relaxed)) DrainBatch();
        pacer.Pace();
    }
    readerEnded_.store(true);
}

bool AlsaDriver::Take(int result, const snd_seq_event_t* event, std::uint64_t micros)
{
    if (result == -ENOSPC) ReportOverflow(micros);
    else if (result >= 0 && event != nullptr) Deliver(*event, micros);
    else return false;
    return true;
}

void AlsaDriver::PauseAfterFailedRead(int result)
{
    // A read interrupted by a signal is read again at once. Any other
    // failure (no memory, the descriptor in error or not the sequencer's)
    // may fail every read at once: no input, and a spin at real-time
    // priority. A short pause, then the next read waits for what came.
    if (result == -EINTR) return;
    const timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
}

void AlsaDriver::StopReader()
{
    // The reader waits in a read: an event to our own port ends the wait,
    // and the flag, set first, tells it to leave. A full queue refuses the
    // event (the reader then reads the overflow) and an overflow drops what
    // the queue held, the event too (the read then tells of it): either way
    // the reader wakes. Sent again all the same while it has not left, for
    // a refusal of another kind. A callback that hangs keeps it, as it
    // would keep any reader.
    stopping_.store(true);
    snd_seq_event_t stop;
    snd_seq_ev_clear(&stop);
    stop.type = SND_SEQ_EVENT_USR0;
    snd_seq_ev_set_source(&stop, announcements_);
    snd_seq_ev_set_dest(&stop, client_, announcements_);
    snd_seq_ev_set_direct(&stop);
    for (int attempt = 0; attempt < kStopAttempts && !readerEnded_.load(); ++attempt) {
        snd_seq_event_output_direct(seq_, &stop);
        WaitUntil([&] { return readerEnded_.load(); }, std::chrono::milliseconds(100));
    }
    reader_.join();
}

void AlsaDriver::ReportOverflow(std::uint64_t micros)
{
    // The sequencer tells once per overflow, however many events it lost,
    // and has dropped what it still held: every open input may have lost some.
    inputOverflows_.fetch_add(1);
    busy_.fetch_add(1);
    for (InputPort& input : inputs_)
        if (input.port.load() >= 0) input.channel.load()->ReportLost(micros);
    busy_.fetch_sub(1);
    // The announcements it held went with the rest: a port may have come or
    // gone unheard. The lists are read again, and each link's state is
    // asked of the sequencer.
    device_change::Report();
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

void AlsaDriver::Unsubscribed(const snd_seq_connect_t& connection)
{
    // Both ends must be the link's: another program leaving the same device
    // is no concern of ours. Our port numbers are not reused soon after a
    // close, so a late announcement of a closed link matches no open one.
    auto check = [&](Link& link, const snd_seq_addr_t& ours, const snd_seq_addr_t& theirs) {
        const int port = link.port.load();
        if (port >= 0 && ours.client == client_ && ours.port == port && link.peer.load() == (theirs.client << 8 | theirs.port))
            link.lost.store(true);
    };
    for (InputPort& input : inputs_) check(input, connection.dest, connection.sender);
    for (Link& output : outputs_) check(output, connection.sender, connection.dest);
}

void AlsaDriver::Deliver(const snd_seq_event_t& event, std::uint64_t micros)
{
    switch (event.type) {
    case SND_SEQ_EVENT_CLIENT_EXIT:
        Departed(event.data.addr.client, -1);
        device_change::Report();
        return;
    case SND_SEQ_EVENT_PORT_EXIT:
        Departed(event.data.addr.client, event.data.addr.port);
        device_change::Report();
        return;
    case SND_SEQ_EVENT_CLIENT_START:
    case SND_SEQ_EVENT_PORT_START:
    case SND_SEQ_EVENT_PORT_CHANGE:
        device_change::Report();
        return;
    case SND_SEQ_EVENT_PORT_UNSUBSCRIBED:
        Unsubscribed(event.data.connect);
        return;
    default:
        break;
    }
    busy_.fetch_add(1);
    for (InputPort& input : inputs_) {
        if (input.port.load() != event.dest.port) continue;
        InputChannel* channel = input.channel.load();
        if (event.type == SND_SEQ_EVENT_SYSEX) {
            channel->ReceiveEvent(static_cast<const std::uint8_t*>(event.data.ext.ptr), event.data.ext.len, micros);
        } else {
            std::uint8_t bytes[kMaxEventBytes];
            if (const std::size_t count = DecodeEvent(event, bytes)) channel->ReceiveEvent(bytes, count, micros);
        }
        break;
    }
    busy_.fetch_sub(1);
}

}  // namespace winmm::alsa
