// The one judge of a link that carried numbered messages, on every MIDI
// system: what was sent against what arrived. A link may miss only what
// was sent where the server itself may have lost it (the disturbed spans);
// nothing may come twice, out of order, unsent, or as another message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace linkjudge {

// A message sent: its number and the frame time of the cycle it went out
// in (0 where the MIDI system has no cycles).
struct Sent {
    std::uint32_t number;
    std::uint32_t frame;
};

// A message that arrived: its number, -1 for one that is no numbered
// message, and the frame time of the cycle it arrived in where known.
struct Arrived {
    std::int64_t number;
    std::optional<std::uint32_t> cycle;
};

// Frame times, both included, where the server may have lost what was sent
// for this link alone.
struct DisturbedSpan {
    std::uint32_t from;
    std::uint32_t to;
};

// What a judge excused: messages missing that were sent within a disturbed
// span, and the stretches (of what a test judges) or the marked cycles
// that the excuse was counted for.
struct Excused {
    std::size_t messages = 0;
    std::size_t spans = 0;
};

struct Verdict {
    std::string fault;  // "" when the link carried what it should
    std::int64_t number = -1;  // the number the fault is about, -1 for none
    std::size_t excused = 0;  // missing messages sent within a disturbed span
};

// `sent` in the order sent, numbers rising; `arrived` in arrival order.
Verdict Judge(const std::vector<Sent>& sent, const std::vector<Arrived>& arrived,
              const std::vector<DisturbedSpan>& disturbed);

// The numbers first to first + count - 1, sent where cycles do not count.
std::vector<Sent> SentInTurn(std::uint32_t first, std::uint32_t count);
// Short messages packed as winmm packs them, as they arrived.
std::vector<Arrived> ArrivedPacked(const std::vector<std::uint32_t>& packed);

// "" when the router's link was excused no more than the control link
// beside it (from the same source: straight, or through a client that only
// passes events on, as long a path as the router's), plus half the
// control's (a busy machine disturbs both alike, give or take), plus
// `margin`; else what went beyond. The router's sink runs late whenever
// the router does, so its own marks alone would excuse the router's own
// lateness; each test states its margin, a few of what an idle machine shows.
std::string ExcusedBeyondControl(const Excused& router, const Excused& control, const Excused& margin);

}  // namespace linkjudge
