// Test clients of the kernel sequencer, in the test process: named clients
// with ports that send and record events, and an observer of the system's
// announcements. Each has its own sequencer handle.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testalsa {

constexpr unsigned kReadable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

class SeqClient {
public:
    // Opens a client of this name; Ok() says whether it worked.
    explicit SeqClient(const std::string& name);
    SeqClient(const SeqClient&) = delete;
    SeqClient& operator=(const SeqClient&) = delete;
    ~SeqClient();

    bool Ok() const { return seq_ != nullptr; }
    int Id() const { return id_; }
    snd_seq_t* Handle() const { return seq_; }
    // A MIDI port of this client; -1 on failure.
    int AddPort(const std::string& name, unsigned capability);
    void RemovePort(int port);
    // One event from the port to its subscribers, now.
    bool Send(int port, snd_seq_event_t event);
    // The same through a queue of this client, due at once: what a
    // sequencer program playing a song does.
    bool SendQueued(int port, snd_seq_event_t event);
    // Closes the client, as a program that ends.
    void Close();

    // Events that arrived, waiting up to the timeout for at least `count`.
    std::vector<snd_seq_event_t> Receive(std::size_t count, std::chrono::milliseconds timeout);

private:
    snd_seq_t* seq_ = nullptr;
    int id_ = -1;
    int queue_ = -1;
};

// A client that sends a note-on from its port every `interval` until it is
// destroyed, like a player on a keyboard.
class SteadySource {
public:
    SteadySource(const std::string& client, const std::string& port, std::chrono::milliseconds interval);
    ~SteadySource();
    bool Ok() const { return port_ >= 0; }
    SeqClient& Client() { return client_; }
    int Port() const { return port_; }
    // The note number of the notes sent from now on.
    void SetNote(unsigned char note) { note_.store(note); }

private:
    SeqClient client_;
    int port_ = -1;
    std::atomic<unsigned char> note_{0x3C};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A client whose input port takes every event sent to it, as a program that
// plays what it gets, and counts them.
class CountingSink {
public:
    CountingSink(const std::string& client, const std::string& port);
    ~CountingSink();
    bool Ok() const { return port_ >= 0; }
    std::size_t Count() const { return count_.load(); }
    // The note number of the last note-on that arrived; -1 before one did.
    int LastNoteOn() const { return lastNoteOn_.load(); }

private:
    SeqClient client_;
    int port_ = -1;
    std::atomic<std::size_t> count_{0};
    std::atomic<int> lastNoteOn_{-1};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The numbers of the sequencer clients called `name`, in sequencer order.
std::vector<int> ClientsNamed(snd_seq_t* seq, const std::string& name);

// Waits until the clients' announcements so far have reached the observer:
// the observer adds and removes a port of its own and waits for that news.
// `seen` gets every announcement type that came before it.
bool DrainAnnouncements(SeqClient& observer, int observerPort, std::vector<int>& seen);

// Events as senders make them.
snd_seq_event_t NoteOn(unsigned char channel, unsigned char note, unsigned char velocity);
snd_seq_event_t NoteWithDuration(unsigned char channel, unsigned char note, unsigned char velocity,
                                 unsigned char offVelocity, unsigned int milliseconds);
snd_seq_event_t Controller(snd_seq_event_type_t type, unsigned char channel, unsigned param, int value);

}  // namespace testalsa
