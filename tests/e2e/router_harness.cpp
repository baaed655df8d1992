#include "router_harness.h"

namespace e2e {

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
    for (const std::string& line : lines) {
        const std::size_t space = line.find(' ');
        bytes.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return bytes;
}

}  // namespace e2e
