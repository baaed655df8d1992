/*
 * Starts the test tools and turns the lines they print into numbers, cycle spans and verdict
 * inputs. A monitor's event lines become bytes and frame times; its "cycle" lines go through
 * CycleLines into CycleMessages, and Arrivals recasts those as received messages. "late" lines
 * become marks that feed MarkedCycles and DisturbedSpans, while SourceDisturbedSpans finds a
 * source's late cycles from gaps between its cycle lines. No state is kept between calls, so each
 * parser may be given a longer copy of the same output later.
 */
#include "router_harness.h"

#include <algorithm>
#include <csignal>
#include <optional>
#include <sstream>

namespace e2e {

namespace {

constexpr std::uint32_t kPeriod = 256;  // frames a cycle of the test server
// 1024 frames. The disturbed spans and NearAny share this margin, so a change moves both.
constexpr std::uint32_t kNear = 4 * kPeriod;  // four cycles

// A numbered monitor's "late T" or "late T due D" line (due is T when the
// cycle began where it was due, after an xrun report).
struct LateMark {
    std::uint32_t late;
    std::uint32_t due;
};

std::vector<LateMark> LateMarks(const std::vector<std::string>& lines)
{
    std::vector<LateMark> marks;
    for (const std::string& line : lines) {
        if (line.rfind("late ", 0) != 0) continue;
        std::istringstream fields(line.substr(5));
        LateMark mark{};
        std::string word;
        fields >> mark.late;
        // "late 5120 due 4864" gives late 5120 and due 4864; "late 5120" has no second word, so
        // due falls back to 5120.
        if (!(fields >> word >> mark.due) || word != "due") mark.due = mark.late;
        marks.push_back(mark);
    }
    return marks;
}

// An event line of a monitor: "<frame> <hex bytes>".
bool IsEvent(const std::string& line)
{
    // The leading digit keeps out "ready", "cycle" and "late" lines, and lets MonitorFrames call
    // stoul without a throw for a missing number.
    return !line.empty() && line[0] >= '0' && line[0] <= '9' && line.find(' ') != std::string::npos;
}

}  // namespace

bool StartTool(testjack::ChildProcess& process, const char* tool, const std::string& client,
               const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {testjack::ToolPath(tool), "--server", testjack::TestServer().Name(),
                                     "--client", client};
    // The caller's arguments follow the server and client options.
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return process.Start(argv);
}

std::vector<std::string> MonitorBytes(const std::vector<std::string>& lines)
{
    std::vector<std::string> bytes;
    for (const std::string& line : lines)
        if (IsEvent(line)) bytes.push_back(line.substr(line.find(' ') + 1));
    return bytes;
}

std::vector<std::uint32_t> MonitorFrames(const std::vector<std::string>& lines)
{
    std::vector<std::uint32_t> frames;
    // stoul stops at the space, so "1234 90 3C 64" gives 1234.
    for (const std::string& line : lines)
        if (IsEvent(line)) frames.push_back(static_cast<std::uint32_t>(std::stoul(line)));
    return frames;
}

std::vector<std::string> CycleLines(const std::vector<std::string>& lines)
{
    std::vector<std::string> cycles;
    for (const std::string& line : lines)
        if (line.rfind("cycle ", 0) == 0) cycles.push_back(line);
    return cycles;
}

std::string LineStarting(const std::vector<std::string>& lines, const std::string& key)
{
    for (const std::string& line : lines)
        if (line.rfind(key, 0) == 0) return line;
    return {};
}

std::vector<linkjudge::Sent> CycleMessages(const std::vector<std::string>& lines)
{
    std::vector<linkjudge::Sent> messages;
    for (const std::string& line : CycleLines(lines)) {
        std::istringstream fields(line.substr(6));
        std::uint32_t cycle = 0, first = 0, count = 0;
        // "cycle 5120 40 3" yields messages 40, 41 and 42, all at frame 5120. A line without a
        // count leaves it 0 and adds nothing.
        fields >> cycle >> first >> count;
        for (std::uint32_t i = 0; i < count; ++i) messages.push_back({first + i, cycle});
    }
    return messages;
}

std::vector<linkjudge::Arrived> Arrivals(const std::vector<std::string>& lines)
{
    std::vector<linkjudge::Arrived> arrivals;
    for (const linkjudge::Sent& message : CycleMessages(lines)) arrivals.push_back({message.number, message.frame});
    return arrivals;
}

std::vector<std::uint32_t> MarkedCycles(const std::vector<std::string>& one, const std::vector<std::string>& other)
{
    std::vector<std::uint32_t> marked;
    for (const auto* lines : {&one, &other})
        for (const LateMark& mark : LateMarks(*lines)) marked.push_back(mark.late);
    // NearAny searches by halves and needs this order. A cycle that both monitors marked stays in
    // twice, which does it no harm.
    std::sort(marked.begin(), marked.end());
    return marked;
}

std::vector<linkjudge::DisturbedSpan> DisturbedSpans(const std::vector<std::string>& lines)
{
    std::vector<linkjudge::DisturbedSpan> spans;
    for (const LateMark& mark : LateMarks(lines)) spans.push_back(DisturbedSpanAround(mark.due, mark.late));
    return spans;
}

std::vector<linkjudge::DisturbedSpan> SourceDisturbedSpans(const std::vector<std::string>& lines)
{
    std::vector<linkjudge::DisturbedSpan> spans;
    // Empty until the first cycle line, which has no earlier cycle to be compared with.
    std::optional<std::uint32_t> due;
    for (const std::string& line : CycleLines(lines)) {
        const auto began = static_cast<std::uint32_t>(std::stoul(line.substr(6)));
        // Cycles at 1024, 1280 and 1792: the third was due at 1536, so the span runs from 512 to
        // 2816.
        if (due && began != *due) spans.push_back(DisturbedSpanAround(*due, began));
        // Counted from where the cycle really began, so one slip gives one span and the cycles
        // after it are judged afresh.
        due = began + kPeriod;
    }
    return spans;
}

linkjudge::DisturbedSpan DisturbedSpanAround(std::uint32_t due, std::uint32_t began)
{
    const std::uint32_t first = std::min(due, began);
    // The start stops at 0, since the subtraction is unsigned: a cycle due at 512 would otherwise
    // wrap to a huge frame time.
    return {first > kNear ? first - kNear : 0, std::max(due, began) + kNear};
}

bool NearAny(const std::vector<std::uint32_t>& marked, std::uint32_t cycle)
{
    // The first mark not below the window is enough to check: if it lies past the window's end, so
    // do the later ones. For cycle 5000 the search starts at 3976; a mark at 6000 counts, one at
    // 6100 does not.
    const auto at = std::lower_bound(marked.begin(), marked.end(), cycle > kNear ? cycle - kNear : 0);
    // Signed 64-bit, because the mark may lie before the cycle and the difference is then
    // negative.
    return at != marked.end() && std::int64_t{*at} - std::int64_t{cycle} <= kNear;
}

bool GoWhenLinked(testjack::ChildProcess& source, const std::vector<testjack::ChildProcess*>& monitors)
{
    // The ten seconds cover all the monitors together, not each in turn.
    const bool linked = testjack::WaitUntil(
        [&] {
            for (testjack::ChildProcess* monitor : monitors)
                if (LineStarting(monitor->Lines(), "ready").empty()) return false;
            return true;
        },
        std::chrono::seconds(10));
    // No signal goes out unless every monitor was ready, so the source sends nothing numbered into
    // a link still known to be unready.
    return linked && source.Signal(SIGUSR1);
}

}  // namespace e2e
