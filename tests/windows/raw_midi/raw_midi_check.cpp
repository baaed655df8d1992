// Checks a router from its two ends, as MIDI hardware sees it: writes every
// kind of short message, and a system-exclusive message among them, into one
// raw MIDI device and reads what comes out of another.
//   raw-midi-check forwards SEND_DEVICE RECEIVE_DEVICE [--without STATUS,...]
//     the short messages come out unchanged and in order; the
//     system-exclusive message does not
//   raw-midi-check blocks SEND_DEVICE RECEIVE_DEVICE [--without STATUS,...]
//     nothing comes out
// --without leaves out the kinds of message with these status bytes (hex),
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

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

struct Message {
    const char* kind;
    Bytes bytes;
};

// Every kind of short message, in the order written, with the lowest and
// highest data values. The second note-on has the status of the one before:
// the kernel sends it with running status.
const Message kShortMessages[] = {
    {"note off", {0x80, 0x3C, 0x40}},
    {"note on", {0x91, 0x3C, 0x7F}},
    {"note on, same status", {0x91, 0x40, 0x01}},
    {"note on, velocity 0", {0x91, 0x3C, 0x00}},
    {"polyphonic key pressure", {0xA2, 0x40, 0x20}},
    {"control change", {0xB3, 0x07, 0x64}},
    {"program change", {0xC4, 0x05}},
    {"channel pressure", {0xD5, 0x33}},
    {"pitch bend", {0xEF, 0x00, 0x7F}},
    {"time code quarter frame", {0xF1, 0x25}},
    {"song position", {0xF2, 0x10, 0x20}},
    {"song select", {0xF3, 0x03}},
    {"tune request", {0xF6}},
    {"timing clock", {0xF8}},
    {"start", {0xFA}},
    {"continue", {0xFB}},
    {"stop", {0xFC}},
    {"active sensing", {0xFE}},
    {"system reset", {0xFF}},
};
// Written after this many short messages (or after all of fewer); a router
// holds it back.
constexpr std::size_t kSystemExclusiveAfter = 6;
const Bytes kSystemExclusive{0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7};

// Written until it comes out, before the checked messages: the route is then
// open at both ends. Controller 102 on channel 16, none of the checked ones.
const Bytes kMarker{0xBF, 0x66, 0x00};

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

std::string Hex(const Bytes& bytes)
{
    std::string text;
    char byte[4];
    for (std::uint8_t value : bytes) {
        std::snprintf(byte, sizeof byte, "%s%02X", text.empty() ? "" : " ", value);
        text += byte;
    }
    return text;
}

// How many bytes a message of this status has, 0 for system exclusive,
// which runs to its end byte.
std::size_t LengthOf(std::uint8_t status)
{
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0: return 2;
    case 0xF0: break;
    default: return 3;
    }
    switch (status) {
    case 0xF0: return 0;
    case 0xF1:
    case 0xF3: return 2;
    case 0xF2: return 3;
    default: return 1;
    }
}

// Splits a byte stream into messages and puts back the status bytes that
// running status left out. A real-time byte is a message of its own, also
// inside another message; a message cut short is kept as it came.
std::vector<Bytes> SplitMessages(const Bytes& stream)
{
    std::vector<Bytes> messages;
    Bytes current;
    std::uint8_t running = 0;
    for (std::uint8_t byte : stream) {
        if (byte >= 0xF8) {
            messages.push_back({byte});
            continue;
        }
        if (byte & 0x80) {
            const bool endsSystemExclusive = byte == 0xF7 && !current.empty() && current[0] == 0xF0;
            if (!current.empty() && !endsSystemExclusive) messages.push_back(current);
            if (endsSystemExclusive) {
                current.push_back(byte);
                messages.push_back(current);
                current.clear();
                continue;
            }
            current = {byte};
            running = byte < 0xF0 ? byte : 0;
        } else if (current.empty()) {
            if (running == 0) {
                messages.push_back({byte});  // a data byte with no status: kept, to be reported
                continue;
            }
            current = {running, byte};
        } else {
            current.push_back(byte);
        }
        const std::size_t length = LengthOf(current[0]);
        if (length != 0 && current.size() == length) {
            messages.push_back(current);
            current.clear();
        }
    }
    if (!current.empty()) messages.push_back(current);
    return messages;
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

using Messages = std::vector<Message>;

// The short messages with the system-exclusive message among them, as written.
Bytes Written(const Messages& messages)
{
    Bytes bytes;
    const std::size_t before = std::min(kSystemExclusiveAfter, messages.size());
    for (std::size_t n = 0; n < messages.size(); ++n) {
        if (n == before) bytes.insert(bytes.end(), kSystemExclusive.begin(), kSystemExclusive.end());
        bytes.insert(bytes.end(), messages[n].bytes.begin(), messages[n].bytes.end());
    }
    if (before == messages.size()) bytes.insert(bytes.end(), kSystemExclusive.begin(), kSystemExclusive.end());
    return bytes;
}

// The short messages but those whose status is listed ("F1,FE"); prints what
// it leaves out. Nothing on an unreadable list.
bool Choose(std::string_view without, Messages& messages)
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
    for (const Message& message : kShortMessages) {
        if (std::find(left.begin(), left.end(), message.bytes[0]) == left.end()) messages.push_back(message);
        else std::printf("note: %s %s is left out: the route under test does not carry it\n", message.kind,
                         Hex(message.bytes).c_str());
    }
    return true;
}

bool Holds(const std::vector<Bytes>& messages, const Bytes& message)
{
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

// Everything after the markers that came out.
std::vector<Bytes> AfterMarkers(const Bytes& stream)
{
    std::vector<Bytes> messages = SplitMessages(stream);
    const auto first = std::find_if(messages.begin(), messages.end(), [](const Bytes& m) { return m != kMarker; });
    messages.erase(messages.begin(), first);
    return messages;
}

void CheckForwards(Ends& ends, const Messages& messages)
{
    Bytes received;
    bool open = false;
    for (int attempt = 0; attempt < kMarkerAttempts && !open; ++attempt) {
        if (!ends.sending.Write(kMarker)) break;
        ends.receiving.ReadFor(kMarkerWait, received);
        open = Holds(SplitMessages(received), kMarker);
    }
    Check(open, "a marker written into " + ends.sending.Path() + " comes out of " + ends.receiving.Path());
    if (!open) return;

    Check(ends.sending.Write(Written(messages)), "the messages are written into " + ends.sending.Path());
    std::vector<Bytes> out = AfterMarkers(received);
    for (int attempt = 0; attempt < kReadAttempts && out.size() < messages.size(); ++attempt) {
        ends.receiving.ReadFor(kReadWait, received);
        out = AfterMarkers(received);
    }

    for (std::size_t n = 0; n < messages.size(); ++n) {
        const Message& message = messages[n];
        const bool same = n < out.size() && out[n] == message.bytes;
        Check(same, std::string(message.kind) + " " + Hex(message.bytes) + " passes unchanged" +
                        (same ? "" : n < out.size() ? " (got " + Hex(out[n]) + ")" : " (nothing came)"));
    }
    Check(!Holds(out, kSystemExclusive), "the system-exclusive message " + Hex(kSystemExclusive) + " is held back");
    std::string extra;
    for (std::size_t n = messages.size(); n < out.size(); ++n) extra += " [" + Hex(out[n]) + "]";
    Check(extra.empty(), "nothing else comes out" + (extra.empty() ? "" : " (got" + extra + ")"));
}

void CheckBlocks(Ends& ends, const Messages& messages)
{
    Check(ends.sending.Write(Written(messages)), "the messages are written into " + ends.sending.Path());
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
                                (received.empty() ? "" : " (got " + Hex(received) + ")"));
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string_view mode = argc == 4 || argc == 6 ? argv[1] : "";
    const bool without = argc == 6 && std::string_view(argv[4]) == "--without";
    Messages messages;
    if ((mode != "forwards" && mode != "blocks") || (argc == 6 && !without) ||
        !Choose(without ? argv[5] : "", messages)) {
        std::fprintf(stderr, "usage: raw-midi-check forwards|blocks SEND_DEVICE RECEIVE_DEVICE [--without STATUS,...]\n");
        return 100;
    }
    Ends ends(argv[2], argv[3]);
    if (ends.Ok()) {
        if (mode == "forwards") CheckForwards(ends, messages);
        else CheckBlocks(ends, messages);
    }
    return Verdict();
}
