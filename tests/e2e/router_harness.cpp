#include "router_harness.h"

namespace e2e {

namespace {

template <typename Caps, typename Count, typename Query>
int WaitFor(const std::string& name, Count count, Query query)
{
    int found = -1;
    // A busy machine can keep the services' JACK client from opening, or a
    // new port from showing, for seconds.
    testjack::WaitUntil([&] {
        const UINT devices = count();
        for (UINT n = 0; n < devices; ++n) {
            Caps caps{};
            if (query(n, &caps, sizeof caps) == MMSYSERR_NOERROR && name == caps.szPname) {
                found = static_cast<int>(n);
                return true;
            }
        }
        return false;
    }, std::chrono::seconds(20));
    return found;
}

}  // namespace

int WaitForOutput(const std::string& name)
{
    return WaitFor<MIDIOUTCAPSA>(name, midiOutGetNumDevs, midiOutGetDevCapsA);
}

int WaitForInput(const std::string& name)
{
    return WaitFor<MIDIINCAPSA>(name, midiInGetNumDevs, midiInGetDevCapsA);
}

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
