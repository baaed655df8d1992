#include "router_harness.h"

#include <algorithm>
#include <csignal>
#include <iterator>
#include <set>
#include <sstream>

namespace e2e {

namespace {

constexpr std::uint32_t kNear = 4 * 256;  // four cycles of the test server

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
        if (!(fields >> word >> mark.due) || word != "due") mark.due = mark.late;
        marks.push_back(mark);
    }
    return marks;
}

// An event line of a monitor: "<frame> <hex bytes>".
bool IsEvent(const std::string& line)
{
    return !line.empty() && line[0] >= '0' && line[0] <= '9' && line.find(' ') != std::string::npos;
}

}  // namespace

bool StartTool(testjack::ChildProcess& process, const char* tool, const std::string& client,
               const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {testjack::ToolPath(tool), "--server", testjack::TestServer().Name(),
                                     "--client", client};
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

std::vector<Arrival> Arrivals(const std::vector<std::string>& lines)
{
    std::vector<Arrival> arrivals;
    for (const std::string& line : CycleLines(lines)) {
        std::istringstream fields(line.substr(6));
        std::uint32_t cycle = 0, first = 0, count = 0;
        fields >> cycle >> first >> count;
        for (std::uint32_t i = 0; i < count; ++i) arrivals.push_back({first + i, cycle});
    }
    return arrivals;
}

std::string FirstDifference(const std::vector<Arrival>& got, const std::vector<Arrival>& want)
{
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i].number == want[i].number) ++i;
    if (i == got.size() && i == want.size()) return "";
    std::string text = "got " + std::to_string(got.size()) + " of " + std::to_string(want.size()) + " messages";
    if (i < got.size()) text += "; at " + std::to_string(i) + " number " + std::to_string(got[i].number);
    if (i < want.size()) text += " where " + std::to_string(want[i].number) + " was due";
    return text;
}

std::vector<std::uint32_t> MarkedCycles(const std::vector<std::string>& one, const std::vector<std::string>& other)
{
    std::vector<std::uint32_t> marked;
    for (const auto* lines : {&one, &other})
        for (const LateMark& mark : LateMarks(*lines)) marked.push_back(mark.late);
    std::sort(marked.begin(), marked.end());
    return marked;
}

std::vector<DisturbedSpan> DisturbedSpans(const std::vector<std::string>& lines)
{
    std::vector<DisturbedSpan> spans;
    for (const LateMark& mark : LateMarks(lines)) spans.push_back(DisturbedSpanAround(mark.due, mark.late));
    return spans;
}

DisturbedSpan DisturbedSpanAround(std::uint32_t due, std::uint32_t began)
{
    const std::uint32_t first = std::min(due, began);
    return {first > kNear ? first - kNear : 0, std::max(due, began) + kNear};
}

std::set<std::uint32_t> SentWithin(const std::vector<Arrival>& sent, const std::vector<DisturbedSpan>& spans)
{
    std::set<std::uint32_t> numbers;
    for (const Arrival& message : sent)
        for (const DisturbedSpan& span : spans)
            if (message.cycle >= span.from && message.cycle <= span.to) numbers.insert(message.number);
    return numbers;
}

std::vector<Arrival> Without(const std::vector<Arrival>& arrivals, const std::set<std::uint32_t>& numbers)
{
    std::vector<Arrival> kept;
    std::copy_if(arrivals.begin(), arrivals.end(), std::back_inserter(kept),
                 [&](const Arrival& arrival) { return numbers.count(arrival.number) == 0; });
    return kept;
}

bool NearAny(const std::vector<std::uint32_t>& marked, std::uint32_t cycle)
{
    const auto at = std::lower_bound(marked.begin(), marked.end(), cycle > kNear ? cycle - kNear : 0);
    return at != marked.end() && std::int64_t{*at} - std::int64_t{cycle} <= kNear;
}

bool GoWhenLinked(testjack::ChildProcess& source, const std::vector<testjack::ChildProcess*>& monitors)
{
    const bool linked = testjack::WaitUntil(
        [&] {
            for (testjack::ChildProcess* monitor : monitors)
                if (LineStarting(monitor->Lines(), "ready").empty()) return false;
            return true;
        },
        std::chrono::seconds(10));
    return linked && source.Signal(SIGUSR1);
}

}  // namespace e2e
