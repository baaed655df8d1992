// Devices whose ports go away while the router is linked to them and come
// back: the router's lists follow and the link comes back with no key
// pressed, from the MIDI services' own reports alone. The test thread plays
// the window thread: it handles each report as WM_DEVICECHANGE would be.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client_open.h"
#include "delivery.h"
#include "numbered_link.h"
#include "pass_through.h"
#include "peer_client.h"
#include "router_harness.h"
#include "router_window_follow.h"

namespace {

using namespace std::chrono_literals;

using testdevices::Offered;
using testdevices::OpenFiles;

// The router window's part, over fake lists and the real MIDI services.
class DeviceReturnTest : public testdevices::RouterWindowTest {};

// A player of one numbered message a cycle and a recorder, as devices the
// router links; each can be unplugged (closed) and plugged back (opened again
// under the same name).
struct Devices {
    e2e::NumberedPlayer player;
    testjack::RecordingSink synth;

    // Closed before the sink's storage goes, however the test ends.
    ~Devices()
    {
        synth.Client().Close();
        player.Close();
    }

    bool PlugPlayer() { return player.Open("player"); }

    std::int64_t Latest() const { return e2e::LatestNumber(synth); }

    // Forwarding goes on: a message played from now on arrives.
    bool Forwarding() const
    {
        const std::uint32_t first = player.Played() + 1;
        return testjack::WaitUntil([&] { return synth.Count() > 0 && Latest() >= first; }, 20s);
    }
};

// After a return, nothing from before the unplug arrives: every message the
// synth recorded from index `from` on is newer than `newestBefore`, the
// newest it had before. (A synth plugged back records from index 0 again.)
void ExpectNothingReplayed(const testjack::RecordingSink& synth, std::size_t from, std::int64_t newestBefore,
                           const std::string& when)
{
    const std::vector<linkjudge::Arrived> received = linkjudge::ArrivedPacked(synth.Received());
    for (std::size_t i = from; i < received.size(); ++i)
        if (received[i].number <= newestBefore) {
            ADD_FAILURE() << when << ": message " << received[i].number << " arrived after " << newestBefore;
            return;
        }
}

TEST_F(DeviceReturnTest, ALinkComesBackWithItsDevicesAndNotToOneThatTookTheirPlace)
{
    Devices devices;
    ASSERT_TRUE(devices.PlugPlayer());
    ASSERT_TRUE(devices.synth.Open("synth"));
    ASSERT_NO_FATAL_FAILURE(Connect("synth:in", "player:out"));
    ASSERT_TRUE(devices.Forwarding());

    // The output goes; another device comes while it is away.
    const std::int64_t newestBeforeOutput = devices.Latest();
    devices.synth.Client().Close();
    ASSERT_TRUE(FollowUntil([] { return g_hMidiOut.load() == nullptr; })) << "the output was never let go";
    testjack::RecordingSink intruder;
    ASSERT_TRUE(intruder.Open("intruder"));
    ASSERT_TRUE(FollowUntil([&] { return Offered(fake.Entries(outputList.m_hWnd), "intruder:in"); }))
        << "the list never offered the new device";
    EXPECT_EQ(g_hMidiOut.load(), nullptr);

    // The output comes back: forwarding resumes with no key pressed.
    ASSERT_TRUE(devices.synth.Open("synth"));
    ASSERT_TRUE(FollowUntil([] { return g_hMidiOut.load() != nullptr; })) << "the output never came back";
    EXPECT_TRUE(devices.Forwarding());
    ExpectNothingReplayed(devices.synth, 0, newestBeforeOutput, "output back");

    // The input goes and comes back.
    devices.player.Close();
    ASSERT_TRUE(FollowUntil([] { return g_hMidiIn.load() == nullptr; })) << "the input was never let go";
    const std::size_t beforeInput = devices.synth.Count();
    const std::int64_t newestBeforeInput = devices.Latest();
    ASSERT_TRUE(devices.PlugPlayer());
    ASSERT_TRUE(FollowUntil([] { return g_hMidiIn.load() != nullptr; })) << "the input never came back";
    EXPECT_TRUE(devices.Forwarding());
    ExpectNothingReplayed(devices.synth, beforeInput, newestBeforeInput, "input back");

    EXPECT_EQ(intruder.Count(), 0u) << "a device that took the old place got messages";
}

// The rounds judge memory by what the process holds from malloc, all
// threads' in one arena so that one count sees it. PipeWire's libjack
// keeps each closed client's buffers: resident memory grew with how much of
// them the player had written, which a loaded machine makes more (100 KiB
// a round against 35 idle), while what is held stays what it is.
[[maybe_unused]] const int kOneArena = mallopt(M_ARENA_MAX, 1);

long HeapKiB()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

// What one unplug and replug of a device costs this process with no link of
// the router's touched: KiB held per client opened and closed (PipeWire's
// libjack keeps some of each; jackd's nothing). The control beside which
// the rounds' memory is judged.
// KiB `open` leaves held each time, over `times` after three that make
// whatever the first clients make once.
double KiBPerClient(int times, const std::function<bool()>& open)
{
    for (int n = 0; n < 3; ++n) EXPECT_TRUE(open());
    const long before = HeapKiB();
    for (int n = 0; n < times; ++n) EXPECT_TRUE(open()) << "client " << n;
    return static_cast<double>(HeapKiB() - before) / times;
}

double ClientChurnKiB(int clients)
{
    return KiBPerClient(clients, [] { return testjack::PeerClient().Open("churn", false, nullptr); });
}

// The same for a client opened and closed again at once, as the MIDI
// services open one on PipeWire to learn port names after a port arrived.
double PassingClientKiB(int clients)
{
    return KiBPerClient(clients, [] {
        jack_status_t status{};
        jack_client_t* client = jackclient::Open("passing", JackNoStartServer, &status);
        if (client != nullptr) jack_client_close(client);
        return client != nullptr;
    });
}

// How far the router's link may be excused beyond the pass-through's in
// the rounds: messages missing near a marked cycle, and stretches that lost
// messages near one.
constexpr linkjudge::Excused kRoundsBeyondControl{8, 4};

// Memory the router may keep per round beyond what the clients cost: the
// allocator's noise, far below any real leak (a planted 64 KiB a round fails).
constexpr double kRoundMarginKiB = 16;

// Rounds of unplug and replug, the output and the input in turn, while the
// player plays. ROUTER_DEVICE_STORM_ROUNDS sets how many (20 by default).
TEST_F(DeviceReturnTest, UnplugAndReplugRoundsWhilePlaying)
{
    // The fake's record of every call would grow with the rounds and hide
    // what the router itself keeps; nothing here reads it.
    fake.SetLogging(false);
    const char* asked = std::getenv("ROUTER_DEVICE_STORM_ROUNDS");
    const int rounds = asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) : 20;
    Devices devices;
    ASSERT_TRUE(devices.PlugPlayer());
    ASSERT_TRUE(devices.synth.Open("synth"));
    ASSERT_NO_FATAL_FAILURE(Connect("synth:in", "player:out"));
    // A control sink linked straight to the player, and another behind a
    // client in this process that only passes events on, linked to the
    // player again after each replug.
    testjack::RecordingSink control, passed;
    ASSERT_TRUE(control.Open("control"));
    e2e::PassThrough pass;
    ASSERT_TRUE(pass.Open("pass"));
    ASSERT_TRUE(passed.Open("passed"));
    ASSERT_TRUE(passed.Client().LinkWith(pass.OutputName()));
    const auto linkControl = [&] {
        if (!devices.player.Client().LinkWith(control.Client().PortName()) ||
            !devices.player.Client().LinkWith(pass.InputName()))
            return false;
        const std::uint32_t first = devices.player.Played() + 1;
        return testjack::WaitUntil(
            [&] { return e2e::LatestNumber(control) >= first && e2e::LatestNumber(passed) >= first; }, 20s);
    };
    ASSERT_TRUE(linkControl());
    // While both devices are there and linked, from the first number played
    // after the link stood to the latest that arrived before an unplug,
    // every message arrives once and in order; PipeWire may lose only what
    // was played near a cycle the player or the synth ran late, jackd
    // nothing. The router's link may be excused no more than the
    // pass-through's over the same stretches, by a margin: the synth runs
    // late whenever the router does, as the pass-through's sink whenever the
    // pass-through does.
    std::uint32_t linkedFrom = devices.player.Played();
    ASSERT_TRUE(devices.Forwarding());
    linkjudge::Excused routerExcused, controlExcused, passExcused;
    const auto judgeWhileLinked = [&](int round) {
        const std::int64_t latest = devices.Latest();
        EXPECT_TRUE(latest >= 0 || devices.synth.Count() == 0) << "round " << round << ": not a numbered message";
        // Forwarding was seen before each judgement: a stretch with nothing
        // since the link was made is a link that carried nothing.
        if (latest < linkedFrom) {
            ADD_FAILURE() << "round " << round << ": nothing arrived through the router from number " << linkedFrom;
            return;
        }
        const e2e::NumberSpan due{linkedFrom, static_cast<std::uint32_t>(latest)};
        const auto disturbed = e2e::DisturbedAround({&devices.player.Client(), &devices.synth.Client()});
        const linkjudge::Verdict verdict = e2e::JudgeLink(devices.synth.Received(), due, devices.player, disturbed,
                                                          {&devices.player.Client(), &devices.synth.Client()});
        EXPECT_EQ(verdict.fault, "") << "before the unplug of round " << round << " (numbers " << due.first << " to "
                                     << due.last << ")";
        e2e::Tally(routerExcused, verdict);
        // The controls' cycles run apart from the synth's: each is judged
        // once it got a number at least as new as the stretch's last, or had
        // the time to (then what it missed is missing).
        testjack::WaitUntil(
            [&] { return e2e::LatestNumber(control) >= latest && e2e::LatestNumber(passed) >= latest; }, 5s);
        const auto controlDisturbed = e2e::DisturbedAround({&devices.player.Client(), &control.Client()});
        const linkjudge::Verdict controlVerdict = e2e::JudgeLink(
            control.Received(), due, devices.player, controlDisturbed, {&devices.player.Client(), &control.Client()});
        EXPECT_EQ(controlVerdict.fault, "") << "the control, before the unplug of round " << round << " (numbers "
                                            << due.first << " to " << due.last << ")";
        e2e::Tally(controlExcused, controlVerdict);
        const auto passDisturbed = e2e::DisturbedAround({&devices.player.Client(), &passed.Client()});
        const linkjudge::Verdict passVerdict = e2e::JudgeLink(passed.Received(), due, devices.player, passDisturbed,
                                                              {&devices.player.Client(), &passed.Client()});
        EXPECT_EQ(passVerdict.fault, "") << "the pass-through, before the unplug of round " << round << " (numbers "
                                         << due.first << " to " << due.last << ")";
        e2e::Tally(passExcused, passVerdict);
    };

    const double churnKiB = ClientChurnKiB(20);
    const double passingKiB = PassingClientKiB(20);
    std::uint64_t passingBefore = 0;
    int filesBefore = 0;
    long memoryBefore = 0;
    for (int round = 0; round < rounds; ++round) {
        if (round == 2) {  // once the first rounds have made what is kept for reuse
            filesBefore = OpenFiles();
            memoryBefore = HeapKiB();
            passingBefore = winmm::PassingClients();
        }
        ASSERT_LT(devices.player.Played() + 10000, e2e::NumberedPlayer::kNumbers) << "round " << round
                                                                                  << ": the numbers would run out";
        judgeWhileLinked(round);
        const bool output = round % 2 == 0;
        const std::int64_t newestBefore = devices.Latest();
        const std::size_t from = output ? 0 : devices.synth.Count();
        if (output) {
            devices.synth.Client().Close();
            ASSERT_TRUE(FollowUntil([] { return g_hMidiOut.load() == nullptr; })) << "round " << round;
            ASSERT_TRUE(devices.synth.Open("synth")) << "round " << round;
            ASSERT_TRUE(FollowUntil([] { return g_hMidiOut.load() != nullptr; })) << "round " << round;
        } else {
            devices.player.Close();
            ASSERT_TRUE(FollowUntil([] { return g_hMidiIn.load() == nullptr; })) << "round " << round;
            ASSERT_TRUE(devices.PlugPlayer()) << "round " << round;
            ASSERT_TRUE(FollowUntil([] { return g_hMidiIn.load() != nullptr; })) << "round " << round;
            ASSERT_TRUE(linkControl()) << "round " << round << ": the control was not linked again";
        }
        linkedFrom = devices.player.Played();
        ASSERT_TRUE(devices.Forwarding()) << "round " << round << ": forwarding did not resume";
        ExpectNothingReplayed(devices.synth, from, newestBefore, "round " + std::to_string(round));
        ASSERT_TRUE(fake.Notices().empty()) << "round " << round;
    }
    if (rounds > 2) {
        EXPECT_LE(OpenFiles(), filesBefore + 4) << "open files grow with the rounds";
        // Each round closes and opens one device client, and on PipeWire the
        // MIDI services open a client or two to learn names: judged beside
        // what those alone cost, round by round, so 20 rounds show a leak too.
        const double perRound = static_cast<double>(HeapKiB() - memoryBefore) / (rounds - 2);
        const double passingPerRound = static_cast<double>(winmm::PassingClients() - passingBefore) / (rounds - 2);
        const double clientsKiB = churnKiB + passingPerRound * passingKiB;
        if (!testdevices::kResidentMemoryGrowsByDesign) {
            EXPECT_LE(perRound, clientsKiB + kRoundMarginKiB)
                << "memory grows with the rounds: " << perRound << " KiB a round, its clients alone cost " << clientsKiB;
        }
        std::printf("memory held: %.1f KiB a round; a client opened and closed alone: %.1f KiB, and %.2f a round "
                    "opened by the MIDI services to learn names: %.1f KiB each\n",
                    perRound, churnKiB, passingPerRound, passingKiB);
    }
    judgeWhileLinked(rounds);
    EXPECT_EQ(linkjudge::ExcusedBeyondControl(routerExcused, passExcused, kRoundsBeyondControl), "");
    std::printf("%d rounds; %d reports handled; stretches while linked that lost messages near a cycle marked late: %zu on the "
                "router's link, %zu through the pass-through, %zu on the control; messages missing near them: %zu, %zu "
                "and %zu\n",
                rounds, handled_, routerExcused.spans, passExcused.spans, controlExcused.spans, routerExcused.messages,
                passExcused.messages, controlExcused.messages);
}

}  // namespace
