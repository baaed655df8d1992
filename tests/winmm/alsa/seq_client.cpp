/*
 * Sends and receives kernel sequencer events for the tests over non-blocking handles. The builders
 * at the end make bare events, the send methods add source and destination, and Receive gathers
 * what arrives until a count or a deadline. SteadySource and CountingSink each run a thread on a
 * SeqClient of their own; their destructors set the stop flag and join before that client closes.
 * DrainAnnouncements uses a port's removal as an end mark in the event stream.
 */
#include "seq_client.h"

#include <poll.h>

namespace testalsa {

SeqClient::SeqClient(const std::string& name)
{
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
        seq_ = nullptr;
        return;
    }
    snd_seq_set_client_name(seq_, name.c_str());
    id_ = snd_seq_client_id(seq_);
}

SeqClient::~SeqClient()
{
    Close();
}

void SeqClient::Close()
{
    if (seq_ != nullptr) snd_seq_close(seq_);
    // The null handle makes a second Close, such as the destructor's, do nothing, and turns Ok()
    // false.
    seq_ = nullptr;
}

int SeqClient::AddPort(const std::string& name, unsigned capability)
{
    return snd_seq_create_simple_port(seq_, name.c_str(), capability,
                                      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
}

void SeqClient::RemovePort(int port)
{
    snd_seq_delete_simple_port(seq_, port);
}

bool SeqClient::Send(int port, snd_seq_event_t event)
{
    snd_seq_ev_set_source(&event, port);
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    return snd_seq_event_output_direct(seq_, &event) >= 0;
}

bool SeqClient::SendQueued(int port, snd_seq_event_t event)
{
    if (queue_ < 0) {
        queue_ = snd_seq_alloc_queue(seq_);
        // The queue is made on the first call and kept. Its start command sits in the output
        // buffer until the drain sends it.
        if (queue_ < 0 || snd_seq_start_queue(seq_, queue_, nullptr) < 0 || snd_seq_drain_output(seq_) < 0) return false;
    }
    snd_seq_ev_set_source(&event, port);
    snd_seq_ev_set_subs(&event);
    const snd_seq_real_time_t now{0, 0};
    // The 1 makes the time relative, so 0 s means the queue's present moment, not its start.
    snd_seq_ev_schedule_real(&event, queue_, 1, &now);
    return snd_seq_event_output_direct(seq_, &event) >= 0;
}

std::vector<snd_seq_event_t> SeqClient::Receive(std::size_t count, std::chrono::milliseconds timeout)
{
    std::vector<snd_seq_event_t> events;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fd{};
    snd_seq_poll_descriptors(seq_, &fd, 1, POLLIN);
    while (events.size() < count) {
        snd_seq_event_t* event = nullptr;
        if (snd_seq_event_input(seq_, &event) >= 0 && event != nullptr) {
            // The library's pointer leads into its input buffer, so the event is copied. The
            // deadline is checked only when nothing is waiting: a timeout of 0 still collects what
            // has arrived.
            events.push_back(*event);
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        poll(&fd, 1, static_cast<int>(left.count()));
    }
    return events;
}

SteadySource::SteadySource(const std::string& client, const std::string& port, std::chrono::milliseconds interval)
    : client_(client)
{
    if (!client_.Ok()) return;
    port_ = client_.AddPort(port, kReadable);
    if (port_ < 0) return;
    // The thread starts last, when port_ is set; after an earlier return port_ stays negative and
    // Ok() is false.
    thread_ = std::thread([this, interval] {
        while (!stop_.load()) {
            client_.Send(port_, NoteOn(0, note_.load(), 0x64));
            std::this_thread::sleep_for(interval);
        }
    });
}

SteadySource::~SteadySource()
{
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

CountingSink::CountingSink(const std::string& client, const std::string& port) : client_(client)
{
    if (!client_.Ok()) return;
    port_ = client_.AddPort(port, kWritable);
    if (port_ < 0) return;
    thread_ = std::thread([this] {
        while (!stop_.load()) {
            // SIZE_MAX is never reached, so each call ends once the input is empty and 10 ms have
            // passed; only then are the events counted and stop_ looked at.
            for (const snd_seq_event_t& event : client_.Receive(SIZE_MAX, std::chrono::milliseconds(10))) {
                count_.fetch_add(1);
                if (event.type == SND_SEQ_EVENT_NOTEON) lastNoteOn_.store(event.data.note.note);
            }
        }
    });
}

CountingSink::~CountingSink()
{
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

std::vector<int> ClientsNamed(snd_seq_t* seq, const std::string& name)
{
    std::vector<int> found;
    snd_seq_client_info_t* info;
    snd_seq_client_info_alloca(&info);
    // The query looks for the next higher number, so -1 lets client 0 be found.
    snd_seq_client_info_set_client(info, -1);
    while (snd_seq_query_next_client(seq, info) >= 0)
        if (name == snd_seq_client_info_get_name(info)) found.push_back(snd_seq_client_info_get_client(info));
    return found;
}

bool DrainAnnouncements(SeqClient& observer, int observerPort, std::vector<int>& seen)
{
    const int marker = observer.AddPort("marker", SND_SEQ_PORT_CAP_WRITE);
    if (marker < 0) return false;
    // Announcements arrive in order, so once this removal is seen, the earlier ones have been
    // read. observerPort must be subscribed to them, or the wait runs its full 5 seconds.
    observer.RemovePort(marker);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const snd_seq_event_t& event : observer.Receive(1, std::chrono::milliseconds(100))) {
            if (event.dest.port != observerPort) continue;
            if (event.type == SND_SEQ_EVENT_PORT_EXIT && event.data.addr.client == observer.Id() &&
                event.data.addr.port == marker)
                return true;
            // The marker's own port start is recorded here too.
            seen.push_back(event.type);
        }
    }
    return false;
}

snd_seq_event_t NoteOn(unsigned char channel, unsigned char note, unsigned char velocity)
{
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_noteon(&event, channel, note, velocity);
    return event;
}

snd_seq_event_t NoteWithDuration(unsigned char channel, unsigned char note, unsigned char velocity,
                                 unsigned char offVelocity, unsigned int milliseconds)
{
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_note(&event, channel, note, velocity, milliseconds);
    // The macro above leaves off_velocity alone, so it is set separately.
    event.data.note.off_velocity = offVelocity;
    return event;
}

snd_seq_event_t Controller(snd_seq_event_type_t type, unsigned char channel, unsigned param, int value)
{
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    event.type = type;
    // The values lie in the event itself, with no outside data to point to.
    snd_seq_ev_set_fixed(&event);
    event.data.control.channel = channel;
    event.data.control.param = param;
    event.data.control.value = value;
    return event;
}

}  // namespace testalsa
