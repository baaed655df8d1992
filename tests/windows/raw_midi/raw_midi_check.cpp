// Checks a router from its two ends, as MIDI hardware sees it: writes the
// rows of the forwarding table (every kind of short message, running status,
// real-time bytes inside messages, system-exclusive messages) into one raw
// MIDI device and reads what comes out of another.
//   raw-midi-check forwards SEND_DEVICE RECEIVE_DEVICE [--without STATUS,...]
//     each row comes out as the table says, in order; system-exclusive
//     messages do not
//   raw-midi-check blocks SEND_DEVICE RECEIVE_DEVICE [--without STATUS,...]
//     nothing comes out
// --without leaves out the rows that begin with these status bytes (hex),
// which the route under test is known not to carry.
// Prints one line per check; the exit code is the number of failed checks.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "check_lines.h"
#include "forwarding_table.h"
#include "midi_text.h"

namespace {

using miditext::Bytes;
using miditext::Hex;
using miditext::Messages;
using namespace std::chrono_literals;

// Written until it comes out, before the checked messages: the route is then
// open at both ends. Controller 102 on channel 16, which no row uses.
const std::string kMarker = "BF 66 00";

// Bounds by count of the waits below; each wait ends early when bytes come.
constexpr auto kMarkerWait = 250ms;
constexpr int kMarkerAttempts = 80;  // 20 s
constexpr auto kReadWait = 100ms;
constexpr int kReadAttempts = 200;  // 20 s
constexpr auto kQuietPeriod = 2s;

using check_lines::Check;

int Verdict()
{
    return check_lines::Verdict("raw-midi-check");
}

class RawMidiDevice {
public:
    RawMidiDevice(const char* path, int flags) : path_(path), fd_(open(path, flags | O_CLOEXEC))
    {
        Check(fd_ >= 0, std::string("open ") + path + (fd_ >= 0 ? "" : std::string(": ") + std::strerror(errno)));
    }
    RawMidiDevice(const RawMidiDevice&) = delete;
    RawMidiDevice& operator=(const RawMidiDevice&) = delete;
    ~RawMidiDevice()
    {
        if (fd_ >= 0) close(fd_);
    }

    bool Ok() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }

    bool Write(const Bytes& bytes)
    {
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t result = write(fd_, bytes.data() + written, bytes.size() - written);
            if (result < 0 && errno == EINTR) continue;
            if (result <= 0) return false;
            written += static_cast<std::size_t>(result);
        }
        return true;
    }

    // Waits up to `wait` for bytes and appends all that are there.
    void ReadFor(std::chrono::milliseconds wait, Bytes& into)
    {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return;
        std::uint8_t chunk[256];
        ssize_t count;
        while ((count = read(fd_, chunk, sizeof chunk)) > 0) into.insert(into.end(), chunk, chunk + count);
    }

private:
    std::string path_;
    int fd_;
};

// Opens the receiving end first: a raw MIDI device passes nothing to a reader
// that has never read or polled, so it reads once at once.
struct Ends {
    Ends(const char* send, const char* receive) : receiving(receive, O_RDONLY | O_NONBLOCK), sending(send, O_WRONLY)
    {
        Bytes stale;
        if (receiving.Ok()) receiving.ReadFor(0ms, stale);
    }
    bool Ok() const { return receiving.Ok() && sending.Ok(); }

    RawMidiDevice receiving;
    RawMidiDevice sending;
};

using Rows = std::vector<const forwarding::Row*>;

// The rows' bytes, one after the other, as a keyboard would send them.
Bytes Written(const Rows& rows)
{
    Bytes bytes;
    for (const forwarding::Row* row : rows) {
        const Bytes sent = Hex(row->sent);
        bytes.insert(bytes.end(), sent.begin(), sent.end());
    }
    return bytes;
}

// The rows but those whose first status is listed ("F1,FE"); prints what it
// leaves out. Nothing on an unreadable list.
bool Choose(std::string_view without, Rows& rows)
{
    std::vector<unsigned long> left;
    while (!without.empty()) {
        const std::size_t comma = std::min(without.find(','), without.size());
        const std::string item(without.substr(0, comma));
        char* end = nullptr;
        const unsigned long status = std::strtoul(item.c_str(), &end, 16);
        if (item.empty() || *end != '\0' || status < 0x80 || status > 0xFF) return false;
        left.push_back(status);
        without.remove_prefix(std::min(comma + 1, without.size()));
    }
    for (const forwarding::Row& row : forwarding::kTable) {
        if (std::find(left.begin(), left.end(), Hex(row.sent).front()) == left.end()) rows.push_back(&row);
        else std::printf("note: %s (%s) is left out: the route under test does not carry it\n", row.what, row.sent);
    }
    return true;
}

std::string Listed(const std::vector<std::string>& messages)
{
    std::string text;
    for (const std::string& message : messages) text += (text.empty() ? "" : ", ") + message;
    return text;
}

// Everything after the markers that came out.
std::vector<std::string> AfterMarkers(const Bytes& stream)
{
    std::vector<std::string> messages = Messages(stream);
    const auto first = std::find_if(messages.begin(), messages.end(), [](const std::string& m) { return m != kMarker; });
    messages.erase(messages.begin(), first);
    return messages;
}

void CheckForwards(Ends& ends, const Rows& rows)
{
    Bytes received;
    bool open = false;
    for (int attempt = 0; attempt < kMarkerAttempts && !open; ++attempt) {
        if (!ends.sending.Write(Hex(kMarker))) break;
        ends.receiving.ReadFor(kMarkerWait, received);
        const std::vector<std::string> messages = Messages(received);
        open = std::find(messages.begin(), messages.end(), kMarker) != messages.end();
    }
    Check(open, "a marker written into " + ends.sending.Path() + " comes out of " + ends.receiving.Path());
    if (!open) return;

    Check(ends.sending.Write(Written(rows)), "the messages are written into " + ends.sending.Path());
    std::size_t due = 0;
    for (const forwarding::Row* row : rows) due += row->forwarded.size();
    std::vector<std::string> out = AfterMarkers(received);
    for (int attempt = 0; attempt < kReadAttempts && out.size() < due; ++attempt) {
        ends.receiving.ReadFor(kReadWait, received);
        out = AfterMarkers(received);
    }

    // Row by row, in order: what came where the row's messages are due. A
    // row that gives nothing is held back: what it sent is nowhere.
    std::size_t next = 0;
    for (const forwarding::Row* row : rows) {
        const std::vector<std::string> wanted(row->forwarded.begin(), row->forwarded.end());
        std::vector<std::string> got;
        for (std::size_t n = next; n < next + wanted.size() && n < out.size(); ++n) got.push_back(out[n]);
        next += wanted.size();
        if (wanted.empty()) {
            const std::vector<std::string> sent = Messages(Hex(row->sent));
            const bool held = std::none_of(sent.begin(), sent.end(), [&](const std::string& message) {
                return std::find(out.begin(), out.end(), message) != out.end();
            });
            Check(held, std::string(row->what) + ": " + row->sent + " is held back");
            continue;
        }
        const bool same = got == wanted;
        Check(same, std::string(row->what) + ": " + row->sent + " gives " + Listed(wanted) +
                        (same ? "" : " (got " + (got.empty() ? "nothing" : Listed(got)) + ")"));
    }
    std::vector<std::string> extra;
    for (std::size_t n = next; n < out.size(); ++n) extra.push_back(out[n]);
    Check(extra.empty(), "nothing else comes out" + (extra.empty() ? "" : " (got " + Listed(extra) + ")"));
}

void CheckBlocks(Ends& ends, const Rows& rows)
{
    Check(ends.sending.Write(Written(rows)), "the messages are written into " + ends.sending.Path());
    Bytes received;
    const auto end = std::chrono::steady_clock::now() + kQuietPeriod;
    // Bounded by count too: each wait ends early only when bytes came.
    for (int attempt = 0; attempt < kReadAttempts && received.empty(); ++attempt) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left <= 0ms) break;
        ends.receiving.ReadFor(left, received);
    }
    Check(received.empty(), "nothing comes out of " + ends.receiving.Path() + " within " +
                                std::to_string(kQuietPeriod.count()) + " s" +
                                (received.empty() ? "" : " (got " + miditext::Text(received) + ")"));
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string_view mode = argc == 4 || argc == 6 ? argv[1] : "";
    const bool without = argc == 6 && std::string_view(argv[4]) == "--without";
    Rows rows;
    if ((mode != "forwards" && mode != "blocks") || (argc == 6 && !without) ||
        !Choose(without ? argv[5] : "", rows)) {
        std::fprintf(stderr, "usage: raw-midi-check forwards|blocks SEND_DEVICE RECEIVE_DEVICE [--without STATUS,...]\n");
        return 100;
    }
    Ends ends(argv[2], argv[3]);
    if (ends.Ok()) {
        if (mode == "forwards") CheckForwards(ends, rows);
        else CheckBlocks(ends, rows);
    }
    return Verdict();
}
