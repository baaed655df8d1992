#include "router_harness.h"

#include <csignal>

namespace e2e {

namespace {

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
