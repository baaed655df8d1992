// Between machines: the router on a netJACK2 slave. A source on the master
// sends the end-to-end table, in one cycle, into three of the slave's MIDI
// inputs; on the slave the first goes straight to an output (a direct link),
// the second through a client that only passes events on, the third through
// the router. Three monitors on the master receive them back, so each path's
// delay is measured in the master's frames, side by side. The source and
// monitors are processes of their own: one process's libjack serves one
// server, and this one's is the slave, where the router runs.
#include <gtest/gtest.h>

#include <jack/jack.h>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "device_numbers.h"
#include "fake_platform.h"
#include "forwarding_table.h"
#include "jack_server.h"
#include "midi_link.h"
#include "midi_text.h"
#include "net_jack_pair.h"
#include "pass_through.h"
#include "router_harness.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;
using miditext::Bytes;
using testjack::ChildProcess;

enum Path : std::size_t { kDirect, kPassThrough, kRouter, kPaths };
constexpr const char* kPathNames[kPaths] = {"direct link", "pass-through client", "router"};
constexpr std::uint32_t kPeriod = 256;

std::string SlavePort(const char* kind, std::size_t path)
{
    return "system:midi_" + std::string(kind) + "_" + std::to_string(path + 1);
}

std::string MasterPort(const char* direction, std::size_t path)
{
    return std::string(netjack::NetJackPair::kSlaveClient) + ":midi_" + direction + "_slave_" + std::to_string(path + 1);
}

// A test tool on the master.
bool StartOnMaster(ChildProcess& process, const char* tool, const std::string& client,
                   const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {testjack::ToolPath(tool), "--server", netjack::NetJackPair::Master(), "--client",
                                     client};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return process.Start(argv);
}

// Links the source's port with a port of the master, once both exist; gives
// up once the source has ended (it waits 30 s for its signal), so that a
// link between the servers that broke fails here with what was printed.
bool ConnectOnMaster(ChildProcess& source, const std::string& from, const std::string& to)
{
    while (source.Running()) {
        ChildProcess connect;
        int code = -1;
        if (!connect.Start({"jack_connect", "-s", netjack::NetJackPair::Master(), from, to})) return false;
        if (connect.Wait(10s, code) && code == 0) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// netJACK2 as jackd2 1.9.21 has it carries an event of more than four bytes
// as that many zero bytes; anything else must arrive as sent.
bool CarriedAsSent(const Bytes& sent, const Bytes& got)
{
    return got == sent || (sent.size() > 4 && got == Bytes(sent.size(), 0));
}

bool AllZero(const Bytes& bytes)
{
    for (std::uint8_t byte : bytes)
        if (byte != 0) return false;
    return !bytes.empty();
}

struct Delays {
    std::uint32_t frames[kPaths]{};
};

class NetJackSlave : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The MIDI services find the slave as the default server. Set before
        // any client opens, while no other thread reads the environment.
        setenv("JACK_DEFAULT_SERVER", netjack::NetJackPair::Slave().c_str(), 1);
    }
    void SetUp() override { fake::Platform::Get().Reset(); }
    void TearDown() override
    {
        RunDisconnectSequence();
        if (HasFailure()) std::cout << "what the servers printed:\n" << pair_.Log();
    }

    // Links the three paths, sends the table and checks what each path
    // delivered; the delay of each path into `delays`.
    void SendTheTable(bool synchronous, Delays& delays);

    netjack::NetJackPair pair_;
    e2e::PassThrough pass_;
};

void NetJackSlave::SendTheTable(bool synchronous, Delays& delays)
{
    std::string why;
    ASSERT_TRUE(pair_.Start({synchronous, static_cast<int>(kPaths), 2}, why)) << why;

    // On the slave: the direct link, the pass-through client, the router.
    ASSERT_TRUE(pass_.Open("pass"));
    jack_client_t* onSlave = pass_.Client();
    ASSERT_EQ(jack_connect(onSlave, SlavePort("capture", kDirect).c_str(), SlavePort("playback", kDirect).c_str()), 0);
    ASSERT_EQ(jack_connect(onSlave, SlavePort("capture", kPassThrough).c_str(), pass_.InputName().c_str()), 0);
    ASSERT_EQ(jack_connect(onSlave, pass_.OutputName().c_str(), SlavePort("playback", kPassThrough).c_str()), 0);
    const int output = testdevices::WaitForOutput(SlavePort("playback", kRouter));
    const int input = testdevices::WaitForInput(SlavePort("capture", kRouter));
    ASSERT_GE(output, 0);
    ASSERT_GE(input, 0);
    g_midiLink.OpenOutput(static_cast<UINT>(output));
    g_midiLink.OpenInput(static_cast<UINT>(input));
    ASSERT_NE(g_hMidiOut.load(), nullptr);
    ASSERT_NE(g_hMidiIn.load(), nullptr);

    // On the master: the source into all three paths, a monitor on each.
    std::vector<std::string> sentText;
    std::vector<std::string> forwarded;
    forwarding::EventRows(sentText, forwarded);
    const std::size_t expected[kPaths] = {sentText.size(), sentText.size(), forwarded.size()};
    ChildProcess monitors[kPaths];
    for (std::size_t path = 0; path < kPaths; ++path)
        ASSERT_TRUE(StartOnMaster(monitors[path], "midi-monitor", "mon-" + std::to_string(path + 1),
                                  {"--connect", MasterPort("from", path), "--count", std::to_string(expected[path]),
                                   "--linger", "500", "--timeout", "30", "--ready"}));
    std::vector<std::string> sourceArgs = {"--timeout", "30", "--go-on-signal", "--send"};
    sourceArgs.insert(sourceArgs.end(), sentText.begin(), sentText.end());
    ChildProcess source;
    ASSERT_TRUE(StartOnMaster(source, "midi-source", "src", sourceArgs));
    for (std::size_t path = 0; path < kPaths; ++path)
        ASSERT_TRUE(ConnectOnMaster(source, "src:out", MasterPort("to", path))) << source.Errors();
    const std::size_t noticesBefore = fake::Platform::Get().Notices().size();

    // Active sensing until every monitor heard it: the links carry data.
    ASSERT_TRUE(e2e::GoWhenLinked(source, {&monitors[0], &monitors[1], &monitors[2]}))
        << monitors[0].Output() << monitors[1].Output() << monitors[2].Output() << source.Errors();
    int code = -1;
    ASSERT_TRUE(source.Wait(30s, code) && code == 0) << source.Output() << source.Errors();
    const std::vector<std::string> cycles = e2e::CycleLines(source.Lines());
    ASSERT_EQ(cycles.size(), 1u) << "not sent in one cycle: " << source.Output();
    const auto sentFrame = static_cast<std::uint32_t>(std::stoul(cycles[0].substr(sizeof "cycle")));

    std::size_t zeroed = 0;
    for (std::size_t path = 0; path < kPaths; ++path) {
        ASSERT_TRUE(monitors[path].Wait(35s, code)) << kPathNames[path] << ": " << monitors[path].Output();
        EXPECT_EQ(code, 0) << kPathNames[path] << ": " << monitors[path].Output() << monitors[path].Errors();
        const std::vector<std::string> got = e2e::MonitorBytes(monitors[path].Lines());
        const std::vector<std::uint32_t> frames = e2e::MonitorFrames(monitors[path].Lines());
        ASSERT_EQ(got.size(), expected[path]) << kPathNames[path] << ":\n" << monitors[path].Output();
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (path == kRouter) {
                EXPECT_EQ(got[i], forwarded[i]) << kPathNames[path] << ", message " << i;
            } else {
                EXPECT_TRUE(CarriedAsSent(miditext::Hex(sentText[i]), miditext::Hex(got[i])))
                    << kPathNames[path] << ": sent " << sentText[i] << ", got " << got[i];
                if (path == kDirect && AllZero(miditext::Hex(got[i]))) ++zeroed;
            }
            EXPECT_EQ(frames[i], frames[0]) << kPathNames[path] << ": not all at one frame";
        }
        delays.frames[path] = frames.empty() ? 0 : frames[0] - sentFrame;
    }
    // The zeroed events reach the router too: each is one receive error, and
    // nothing else is reported.
    EXPECT_TRUE(fake::Platform::Get().WaitForNotices(noticesBefore + zeroed));
    EXPECT_EQ(fake::Platform::Get().Notices().size(), noticesBefore + zeroed);

    RunDisconnectSequence();
    EXPECT_EQ(g_hMidiIn.load(), nullptr);
    EXPECT_EQ(g_hMidiOut.load(), nullptr);
    std::cout << "netJACK2, " << (synchronous ? "synchronous" : "asynchronous") << " slave, -l 2, " << zeroed
              << " events zeroed by the network; delay in frames:";
    for (std::size_t path = 0; path < kPaths; ++path) std::cout << " " << kPathNames[path] << " " << delays.frames[path];
    std::cout << "\n";
}

TEST_F(NetJackSlave, SynchronousTheRouterAddsNothing)
{
    Delays delays;
    ASSERT_NO_FATAL_FAILURE(SendTheTable(true, delays));
    // The network's own delay: -l 2 cycles.
    EXPECT_EQ(delays.frames[kDirect], 2 * kPeriod);
    EXPECT_EQ(delays.frames[kPassThrough], delays.frames[kDirect]);
    EXPECT_EQ(delays.frames[kRouter], delays.frames[kDirect]);
}

// Asynchronous, the slave sends what the graph wrote in the cycle before
// (see README.md): any client in the path adds that cycle, the router no more.
TEST_F(NetJackSlave, AsynchronousTheRouterAddsWhatAnyClientAdds)
{
    Delays delays;
    ASSERT_NO_FATAL_FAILURE(SendTheTable(false, delays));
    EXPECT_EQ(delays.frames[kRouter], delays.frames[kPassThrough]);
    EXPECT_EQ(delays.frames[kPassThrough], delays.frames[kDirect] + kPeriod);
}

}  // namespace
