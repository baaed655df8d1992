// The JACK server restarted under a linked router (jackd with another
// buffer size, PipeWire with another quantum): the lists empty and the link
// is let go with no notice when it stops; when it answers again the lists
// refill and the link comes back with no key pressed, and loses nothing
// played from then on, judged as a direct link beside it is. The test thread
// plays the window thread, handling each report as WM_DEVICECHANGE would.
#include <gtest/gtest.h>

#include <dirent.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "numbered_link.h"
#include "peer_client.h"
#include "router_harness.h"
#include "router_window_follow.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testdevices::Offered;
using testdevices::OpenFiles;
using testdevices::ResidentKiB;

// The process's threads: their ids and names, as the system shows them.
std::vector<std::pair<std::string, std::string>> Threads()
{
    std::vector<std::pair<std::string, std::string>> threads;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            threads.emplace_back(entry->d_name, name);
        }
        closedir(dir);
    }
    return threads;
}

// The ids of the threads of that name. A thread libjack starts takes the
// name of the thread that opened the client: the poll's name also goes to
// what its client opens start, some of which stay while any client is open.
std::vector<std::string> ThreadsNamed(const std::string& name)
{
    std::vector<std::string> ids;
    for (const auto& [id, named] : Threads())
        if (named == name) ids.push_back(id);
    return ids;
}

// Whether any of these threads still runs under that name.
bool AnyLeft(const std::vector<std::string>& ids, const std::string& name)
{
    const std::vector<std::string> now = ThreadsNamed(name);
    return std::any_of(ids.begin(), ids.end(),
                       [&](const std::string& id) { return std::find(now.begin(), now.end(), id) != now.end(); });
}

// CPU time the whole process has used.
std::chrono::nanoseconds ProcessCpu()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// What the router waits for the server with (named in server_return.h).
constexpr const char* kPollThread = "jack-return";

// A player of one numbered message a cycle; the synth the router links it
// to; and a control, linked to the player directly, on the same server.
struct Rig {
    e2e::NumberedPlayer player;
    testjack::RecordingSink synth;
    testjack::RecordingSink control;

    ~Rig() { Unplug(); }

    bool Plug() { return player.Open("player") && synth.Open("synth") && control.Open("control"); }

    void Unplug()
    {
        control.Client().Close();
        synth.Client().Close();
        player.Close();
    }

    bool AllToldServerGone() const
    {
        return player.Client().ServerGone() && synth.Client().ServerGone() && control.Client().ServerGone();
    }

    static std::int64_t Latest(const testjack::RecordingSink& sink) { return e2e::LatestNumber(sink); }

    // A message played from now on arrives at the sink.
    bool Reaches(const testjack::RecordingSink& sink) const
    {
        const std::uint32_t first = player.Played() + 1;
        return testjack::WaitUntil([&] { return sink.Count() > 0 && Latest(sink) >= first; }, 20s);
    }
};

class ServerRestart : public testdevices::RouterWindowTest {
protected:
    // Judges what one link carried of the numbers played from `from` to the
    // latest it got: every one once and in order (on PipeWire, less those
    // played near a cycle its clients ran late).
    void Judge(const testjack::RecordingSink& sink, std::uint32_t from, const std::string& what)
    {
        const std::int64_t latest = Rig::Latest(sink);
        ASSERT_GE(latest, from) << what << ": nothing arrived";
        const e2e::NumberSpan due{from, static_cast<std::uint32_t>(latest)};
        const auto disturbed = e2e::DisturbedAround({&rig_.player.Client(), &sink.Client()});
        const linkjudge::Verdict verdict = e2e::JudgeLink(sink.Received(), due, rig_.player, disturbed,
                                                          {&rig_.player.Client(), &sink.Client()});
        EXPECT_EQ(verdict.fault, "") << what << " (numbers " << due.first << " to " << due.last << ")";
        missed_ += verdict.excused;
        judged_ += due.last - due.first + 1;
    }

    // The control's link to the player, and the first number it carries.
    void LinkControl(std::uint32_t& from)
    {
        ASSERT_TRUE(rig_.control.Client().LinkWith("player:out"));
        // A direct link on PipeWire carries data a moment after it stands:
        // judged from the first number it brought.
        ASSERT_TRUE(testjack::WaitUntil([&] { return rig_.control.Count() > 0; }, 20s)) << "control link dead";
        const std::int64_t first = numbered::DecodePacked(rig_.control.Received().front());
        ASSERT_GE(first, 0) << "the control's first message is no numbered message";
        from = static_cast<std::uint32_t>(first);
    }

    Rig rig_;
    std::size_t missed_ = 0;
    std::uint64_t judged_ = 0;
};

// ROUTER_SERVER_RESTART_ROUNDS sets how many restarts (2 by default); the
// buffer size goes from 256 frames to 512 and back at each.
TEST_F(ServerRestart, TheLinkComesBackWithNoKeyAtTheNewBufferSizeAndLosesNothing)
{
    fake.SetLogging(false);
    const char* asked = std::getenv("ROUTER_SERVER_RESTART_ROUNDS");
    const int rounds = asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) : 2;
    testjack::JackServer& server = testjack::TestServer();
    const bool jackd = server.Kind() == testjack::ServerKind::Jackd;
    ASSERT_TRUE(rig_.Plug());
    ASSERT_NO_FATAL_FAILURE(Connect("synth:in", "player:out"));
    std::uint32_t linkedFrom = rig_.player.Played();
    std::uint32_t controlFrom = 0;
    ASSERT_NO_FATAL_FAILURE(LinkControl(controlFrom));
    ASSERT_TRUE(rig_.Reaches(rig_.synth));

    int filesBefore = 0, threadsBefore = 0;
    long memoryBefore = 0;
    std::vector<long> backMs;
    for (int round = 0; round < rounds; ++round) {
        if (round == 2) {  // once the first rounds have made what is kept for reuse
            filesBefore = OpenFiles();
            threadsBefore = static_cast<int>(Threads().size());
            memoryBefore = ResidentKiB();
        }
        ASSERT_LT(rig_.player.Played() + 20000, e2e::NumberedPlayer::kNumbers) << "round " << round;
        const std::string when = "round " + std::to_string(round);
        ASSERT_NO_FATAL_FAILURE(Judge(rig_.synth, linkedFrom, when + ", the router's link"));
        ASSERT_NO_FATAL_FAILURE(Judge(rig_.control, controlFrom, when + ", the control link"));

        // The server stops. Our clients die with it, and are closed before
        // the router's next look: jackd's libjack frees every dead client at
        // the next open in the process (the router's, then its poll's). On
        // jackd each is closed once libjack has told it of the end.
        server.Stop();
        if (jackd) {
            ASSERT_TRUE(testjack::WaitUntil([&] { return rig_.AllToldServerGone(); })) << when;
        }
        rig_.Unplug();
        // The link is let go and the lists empty, with no notice.
        ASSERT_TRUE(FollowUntil([&] {
            return g_hMidiOut.load() == nullptr && g_hMidiIn.load() == nullptr &&
                   !Offered(fake.Entries(inputList.m_hWnd), "player:out") &&
                   !Offered(fake.Entries(outputList.m_hWnd), "synth:in");
        })) << when << ": the link or the lists kept the stopped server's devices";
        ASSERT_TRUE(fake.Notices().empty()) << when;
        // The window's late look comes at its time, while the server is away,
        // as it would in the program; nothing else looks until a report.
        const auto lookAgain = std::pair{window.m_hWnd, CDeviceWatch::kLookAgainTimer};
        ASSERT_TRUE(FollowUntil([&] { return fake.Timers().count(lookAgain) == 0; })) << when;
        // The poll, while the server is away.
        std::vector<std::string> poll;
        EXPECT_TRUE(testjack::WaitUntil([&] { return !(poll = ThreadsNamed(kPollThread)).empty(); }))
            << when << ": no poll";
        if (round == 0) {
            // A server away costs only the slow poll: one thread, no busy loop.
            const auto cpuBefore = ProcessCpu();
            const auto wallBefore = Clock::now();
            const int reportsBefore = testdevices::Reports().load();
            std::this_thread::sleep_for(2s);  // what is measured, not waited for
            const auto cpu = ProcessCpu() - cpuBefore;
            EXPECT_LT(cpu * 20, Clock::now() - wallBefore) << "over 5% of a core while the server was away";
            EXPECT_EQ(testdevices::Reports().load(), reportsBefore) << "reports while nothing answered";
            EXPECT_TRUE(AnyLeft(poll, kPollThread)) << "the poll ended while nothing answered";
        }

        const unsigned frames = round % 2 == 0 ? 512 : 256;
        server.SetFramesPerCycle(frames);
        ASSERT_TRUE(server.Start(server.Name())) << server.Log();
        const auto answered = Clock::now();
        ASSERT_TRUE(rig_.Plug()) << when;
        ASSERT_EQ(jack_get_buffer_size(rig_.player.Client().Jack()), frames) << when;
        ASSERT_TRUE(FollowUntil([] { return g_hMidiOut.load() != nullptr && g_hMidiIn.load() != nullptr; }))
            << when << ": the link never came back";
        // Under the router's own name again, as a patchbay that keeps links
        // by port name expects: the return poll's client had left first.
        EXPECT_EQ(testjack::ConnectionsOf("midi-router:in"), std::vector<std::string>{"player:out"}) << when;
        backMs.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - answered).count());
        linkedFrom = rig_.player.Played();
        ASSERT_NO_FATAL_FAILURE(LinkControl(controlFrom));
        ASSERT_TRUE(rig_.Reaches(rig_.synth)) << when << ": forwarding did not resume";
        // Some hundreds of cycles to judge before the next stop.
        ASSERT_TRUE(testjack::WaitUntil([&] { return Rig::Latest(rig_.synth) >= linkedFrom + 300; }, 20s)) << when;
        EXPECT_TRUE(testjack::WaitUntil([&] { return !AnyLeft(poll, kPollThread); })) << when << ": the poll stayed";
        ASSERT_TRUE(fake.Notices().empty()) << when;
    }
    ASSERT_TRUE(rig_.Reaches(rig_.control));
    Judge(rig_.synth, linkedFrom, "at the end, the router's link");
    Judge(rig_.control, controlFrom, "at the end, the control link");
    if (rounds > 2) {
        EXPECT_LE(OpenFiles(), filesBefore + 4) << "open files grow with the restarts";
        EXPECT_LE(static_cast<int>(Threads().size()), threadsBefore + 2) << "threads grow with the restarts";
        // PipeWire's libjack keeps some 30 KiB for each client closed.
        EXPECT_LE(ResidentKiB(), memoryBefore + (jackd ? 16 : 32) * 1024) << "memory grows with the restarts";
    }
    std::sort(backMs.begin(), backMs.end());
    std::printf("%d restarts; link back after the server answered: shortest %ld ms, median %ld ms, longest %ld ms; "
                "%llu numbers judged, %zu missing near late cycles\n",
                rounds, backMs.front(), backMs[(backMs.size() - 1) / 2], backMs.back(),
                static_cast<unsigned long long>(judged_), missed_);
}

}  // namespace
