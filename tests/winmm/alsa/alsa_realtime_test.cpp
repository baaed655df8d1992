// The reader thread in real time: only it is raised, the RLIMIT_RTPRIO
// limit grants it and its absence refuses it, and a reader flooded with
// input leaves the other threads running on the same processor.
#include <gtest/gtest.h>

#include <dirent.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "device_numbers.h"
#include "held_input.h"
#include "numbered_events.h"
#include "realtime.h"
#include "seq_client.h"

namespace {

using namespace std::chrono_literals;

struct ThreadOfOurs {
    pid_t id;
    std::string name;
};

std::vector<ThreadOfOurs> OurThreads()
{
    std::vector<ThreadOfOurs> threads;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return threads;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::string name;
        std::getline(std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm"), name);
        threads.push_back({static_cast<pid_t>(std::stoi(entry->d_name)), name});
    }
    closedir(tasks);
    return threads;
}

int PolicyOf(pid_t thread)
{
    const int policy = sched_getscheduler(thread);
    return policy < 0 ? policy : policy & ~SCHED_RESET_ON_FORK;
}

TEST(AlsaRealtime, OnlyTheReaderThreadRunsInRealTime)
{
    midiInGetNumDevs();  // the driver and its reader exist from here on
    std::size_t readers = 0;
    for (const ThreadOfOurs& thread : OurThreads()) {
        SCOPED_TRACE(thread.name);
        if (thread.name != winmm::alsa::kReaderName) {
            // A thread of an earlier test may end meanwhile.
            const int policy = PolicyOf(thread.id);
            if (policy < 0 && errno == ESRCH) continue;
            EXPECT_EQ(policy, SCHED_OTHER) << "errno " << errno;
            continue;
        }
        ++readers;
        // The test guest runs as root: the capability allows it.
        EXPECT_EQ(PolicyOf(thread.id), SCHED_FIFO);
        sched_param param{};
        ASSERT_EQ(sched_getparam(thread.id, &param), 0);
        EXPECT_EQ(param.sched_priority, winmm::alsa::kReaderPriority);
        EXPECT_TRUE(sched_getscheduler(thread.id) & SCHED_RESET_ON_FORK) << "children would inherit it";
    }
    EXPECT_EQ(readers, 1u);
}

// Drops CAP_SYS_NICE from the calling thread alone, as an ordinary user
// has none: only the limit decides then.
bool DropNiceCapability()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

TEST(AlsaRealtime, TheRtprioLimitGrantsItAndItsAbsenceRefusesIt)
{
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &saved), 0);
    const rlim_t wanted = winmm::alsa::kReaderPriority;
    const struct {
        const char* what;
        rlimit limit;
        bool granted;
    } cases[] = {
        {"as the audio group's limits allow (soft limit raised to the hard one)", {0, wanted}, true},
        {"as allowed in the session", {wanted, wanted}, true},
        {"a limit below the priority", {0, wanted - 1}, false},
        {"no limit", {0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &c.limit), 0);
        bool dropped = false, granted = false;
        int policy = -1;
        std::thread thread([&] {
            dropped = DropNiceCapability();
            granted = winmm::alsa::RaiseToRealtime(winmm::alsa::kReaderPriority);
            policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
        });
        thread.join();
        ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &saved), 0);
        ASSERT_TRUE(dropped) << "the capability could not be dropped: the test proves nothing";
        EXPECT_EQ(granted, c.granted);
        EXPECT_EQ(policy, c.granted ? SCHED_FIFO : SCHED_OTHER);
    }
}

// Every thread of the process on one processor (or back on all of them);
// a thread that ended meanwhile needs none.
bool PinAllThreads(const cpu_set_t& cpus)
{
    bool all = true;
    for (const ThreadOfOurs& thread : OurThreads())
        all = (sched_setaffinity(thread.id, sizeof cpus, &cpus) == 0 || errno == ESRCH) && all;
    return all;
}

// The source sends as fast as the sequencer takes for 10 s, on the same
// processor as the reader and this thread. A reader that took the
// processor (spinning at real-time priority) would leave this thread only
// what the kernel keeps back from real-time threads: 50 ms a second.
TEST(AlsaRealtime, AFloodedReaderLeavesTheOtherThreadsRunning)
{
    constexpr auto kFlood = 10s;
    constexpr int kSlices = 100;  // of 100 ms
    testalsa::SeqClient source("flood-source");
    ASSERT_TRUE(source.Ok());
    const int port = source.AddPort("out", testalsa::kReadable);
    testalsa::HeldInput input;
    ASSERT_EQ(input.Open(testdevices::WaitForInput("flood-source:out"), 0), MMSYSERR_NOERROR);

    cpu_set_t all{}, one{};
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    CPU_SET(0, &one);
    ASSERT_TRUE(PinAllThreads(one));

    std::atomic<bool> stop{false};
    std::atomic<std::size_t> sent{0};
    std::thread flood([&] {
        for (unsigned number = 0; !stop.load(); number = (number + 1) % 16384)
            if (source.Send(port, testalsa::Numbered(number))) sent.fetch_add(1);
    });
    bool ran[kSlices] = {};
    const auto start = std::chrono::steady_clock::now();
    for (auto now = start; now - start < kFlood; now = std::chrono::steady_clock::now()) {
        ran[(now - start) / 100ms] = true;
        std::this_thread::sleep_for(1ms);
    }
    stop.store(true);
    flood.join();
    EXPECT_TRUE(PinAllThreads(all));

    int slicesRun = 0;
    for (bool slice : ran) slicesRun += slice;
    EXPECT_GE(slicesRun, kSlices / 2) << "this thread ran in only " << slicesRun << " of " << kSlices << " slices";
    EXPECT_GT(input.CountOf(MIM_DATA), 10'000u) << "the reader was hardly flooded (" << sent.load() << " sent)";
}

// The reader thread, found by its name; 0 when there is none.
pid_t ReaderThread()
{
    for (const ThreadOfOurs& thread : OurThreads())
        if (thread.name == winmm::alsa::kReaderName) return thread.id;
    return 0;
}

bool PinTo(pid_t thread, int processor)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    return sched_setaffinity(thread, sizeof set, &set) == 0;
}

// Under RLIMIT_RTTIME, which RealtimeKit demands, the kernel kills a
// process whose real-time thread runs that long without sleeping. A source
// on the other processor keeps the reader busy for 5 s, and each message
// costs the reader's callback 100 us, so the reader never runs out of input
// by itself: it must pace itself and live. (On one processor the source
// would only run while the reader sleeps.) The limit
// must be set before the reader starts: make test-alsa runs the tests under
// `prlimit --rttime`.
TEST(AlsaRealtimeUnderTimeLimit, AReaderFloodedFromAnotherProcessorIsNotStopped)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &limit), 0);
    ASSERT_NE(limit.rlim_max, RLIM_INFINITY) << "no RLIMIT_RTTIME: run this test under prlimit --rttime";
    ASSERT_GE(sysconf(_SC_NPROCESSORS_ONLN), 2) << "the flood needs a processor of its own";
    testalsa::SeqClient source("flood-source");
    ASSERT_TRUE(source.Ok());
    const int port = source.AddPort("out", testalsa::kReadable);
    testalsa::HeldInput input;
    input.BusyPerMessage(100us);
    ASSERT_EQ(input.Open(testdevices::WaitForInput("flood-source:out"), 0), MMSYSERR_NOERROR);
    const pid_t reader = ReaderThread();
    ASSERT_NE(reader, 0) << "no reader thread";
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    ASSERT_TRUE(PinTo(reader, 0));
    ASSERT_TRUE(PinTo(0, 1));
    std::size_t sent = 0;
    const auto start = std::chrono::steady_clock::now();
    for (unsigned number = 0; std::chrono::steady_clock::now() - start < 5s; number = (number + 1) % 16384)
        if (source.Send(port, testalsa::Numbered(number))) ++sent;
    sched_setaffinity(0, sizeof before, &before);
    sched_setaffinity(reader, sizeof before, &before);
    // Still here: the kernel did not kill the process.
    EXPECT_GT(input.CountOf(MIM_DATA), 10'000u) << "the reader was hardly flooded (" << sent << " sent)";
}

}  // namespace
