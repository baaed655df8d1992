// What the router must make of each input, for the end-to-end tests of
// every MIDI system: the bytes a source sends and the messages that must
// come out, in order. SysEx never comes out.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace forwarding {

struct Row {
    const char* what;
    const char* sent;                    // bytes the source sends, in hex
    std::vector<const char*> forwarded;  // messages out of the output, in hex
    // Data bytes that lean on the running status of an earlier row: only a
    // byte stream carries that. JACK's events are whole messages, where such
    // an event is an error.
    bool streamOnly = false;
};

inline std::string LongSysEx(std::size_t dataBytes)
{
    std::string text = "F0";
    for (std::size_t i = 0; i < dataBytes; ++i) text += " 21";
    return text + " F7";
}

inline const std::string kLongSysEx = LongSysEx(28);  // longer than the 21-byte receive buffer

inline const std::vector<Row> kTable = {
    {"note on", "90 3C 64", {"90 3C 64"}},
    {"note off", "80 3C 40", {"80 3C 40"}},
    {"note on with velocity 0 (PipeWire makes it 80 3C 40 unless asked not to)", "90 3C 00", {"90 3C 00"}},
    {"poly pressure", "A3 40 7F", {"A3 40 7F"}},
    {"controller", "B0 07 7F", {"B0 07 7F"}},
    {"program change", "C5 0A", {"C5 0A"}},
    {"channel pressure", "DF 40", {"DF 40"}},
    {"pitch bend", "E0 00 40", {"E0 00 40"}},
    {"pitch bend, highest", "E3 7F 7F", {"E3 7F 7F"}},
    {"a SysEx longer than the buffer", kLongSysEx.c_str(), {}},
    {"MTC quarter frame", "F1 23", {"F1 23"}},
    {"song position", "F2 10 20", {"F2 10 20"}},
    {"song select", "F3 05", {"F3 05"}},
    {"tune request", "F6", {"F6"}},
    {"clock", "F8", {"F8"}},
    {"start", "FA", {"FA"}},
    {"continue", "FB", {"FB"}},
    {"stop", "FC", {"FC"}},
    {"active sensing", "FE", {"FE"}},
    {"reset", "FF", {"FF"}},
    {"running status: first", "9A 40 50", {"9A 40 50"}},
    {"running status: data only", "41 50", {"9A 41 50"}, true},
    {"running status: two at once", "42 00 43 7F", {"9A 42 00", "9A 43 7F"}, true},
    {"clock inside a controller", "B1 0A F8 40", {"F8", "B1 0A 40"}},
    {"start inside a note", "92 30 FA 31", {"FA", "92 30 31"}},
    {"a short SysEx once the buffer is used", "F0 7E 7F 06 01 F7", {}},
    {"last: so nothing after it goes unseen", "8F 7F 00", {"8F 7F 00"}},
};

// The rows a source of whole-message events (JACK) sends: what it sends,
// one event each, and what must come out.
inline void EventRows(std::vector<std::string>& sent, std::vector<std::string>& forwarded)
{
    for (const Row& row : kTable) {
        if (row.streamOnly) continue;
        sent.push_back(row.sent);
        forwarded.insert(forwarded.end(), row.forwarded.begin(), row.forwarded.end());
    }
}

}  // namespace forwarding
