// The reader thread waits for input in a read that blocks: destroying its
// driver ends it promptly all the same, whether it waits for input or is
// held in a callback while its queue overflows (the stop's own event then
// refused, or dropped with the rest).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "alsa_driver.h"
#include "held_input.h"
#include "input_channel.h"
#include "realtime.h"
#include "seq_client.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;

std::size_t ReaderThreads()
{
    std::size_t readers = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    while (const dirent* entry = readdir(tasks)) {
        std::string name;
        std::getline(std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm"), name);
        readers += name == winmm::alsa::kReaderName;
    }
    closedir(tasks);
    return readers;
}

// Times a thread of ours went to sleep of its own accord; -1 when unknown.
long Sleeps(pid_t thread)
{
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

// A channel whose callback holds the reader in the first message until
// released (10 s at most).
class HeldChannel {
public:
    HeldChannel()
    {
        channel_.Open(nullptr, &Proc, reinterpret_cast<DWORD_PTR>(this));
        channel_.Start();
    }
    winmm::InputChannel& Channel() { return channel_; }
    bool WaitUntilHeld()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return held_; });
    }
    void Release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    static void CALLBACK Proc(HMIDIIN, UINT kind, DWORD_PTR instance, DWORD_PTR, DWORD_PTR)
    {
        auto* self = reinterpret_cast<HeldChannel*>(instance);
        if (kind != MIM_DATA) return;
        std::unique_lock lock(self->mutex_);
        self->held_ = true;
        self->changed_.notify_all();
        self->changed_.wait_for(lock, 10s, [&] { return self->released_; });
    }

    winmm::InputChannel channel_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
};

struct Destroyer {
    std::atomic<pid_t> thread{0};
    std::atomic<long> sleepsBefore{-1};
    std::atomic<bool> done{false};
};

// Destroys the driver on a thread of its own. One that hangs is left
// behind, so that the test fails rather than hangs.
std::shared_ptr<Destroyer> Destroy(std::unique_ptr<winmm::Driver> driver)
{
    auto destroyer = std::make_shared<Destroyer>();
    std::thread([destroyer, driver = std::move(driver)]() mutable {
        const auto self = static_cast<pid_t>(syscall(SYS_gettid));
        destroyer->sleepsBefore.store(Sleeps(self));
        destroyer->thread.store(self);
        driver.reset();
        destroyer->done.store(true);
    }).detach();
    return destroyer;
}

TEST(AlsaReaderStop, DestroyingTheDriverEndsItsReaderPromptly)
{
    const struct {
        const char* what;
        bool heldWhileQueueOverflows;
    } cases[] = {
        {"waiting for input", false},
        {"held in a callback while its queue overflows", true},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "stop-source-" + std::to_string(++row);
        testalsa::SeqClient source(name);
        ASSERT_TRUE(source.Ok());
        const int port = source.AddPort("out", testalsa::kReadable);
        const std::size_t readersBefore = ReaderThreads();
        // Before the driver: it is destroyed first, while the channel is there.
        auto held = std::make_unique<HeldChannel>();
        std::unique_ptr<winmm::Driver> driver = winmm::alsa::AlsaDriver::Create();
        ASSERT_NE(driver, nullptr);
        ASSERT_TRUE(testwait::WaitUntil([&] { return ReaderThreads() == readersBefore + 1; })) << "no reader started";

        if (c.heldWhileQueueOverflows) {
            winmm::Device device;
            for (const winmm::Device& listed : driver->List(winmm::Direction::Input))
                if (listed.name == name + ":out") device = listed;
            ASSERT_FALSE(device.id.empty()) << "the source is not listed";
            ASSERT_EQ(driver->OpenInput(0, device, held->Channel()), static_cast<MMRESULT>(MMSYSERR_NOERROR));
            ASSERT_TRUE(source.Send(port, testalsa::Numbered(0)));
            ASSERT_TRUE(held->WaitUntilHeld());
            unsigned sent = 1;
            while (sent < 16'000 && source.Send(port, testalsa::Numbered(sent))) ++sent;
            ASSERT_LT(sent, 16'000u) << "the sequencer never refused: the queue is not full";
        }

        const std::shared_ptr<Destroyer> destroyer = Destroy(std::move(driver));
        if (c.heldWhileQueueOverflows) {
            // Released once the destroyer has sent its stop and waits: the
            // stop came while the queue was full.
            EXPECT_TRUE(testwait::WaitUntil([&] {
                const pid_t thread = destroyer->thread.load();
                return destroyer->done.load() || (thread != 0 && Sleeps(thread) > destroyer->sleepsBefore.load());
            })) << "the destroyer never waited";
            held->Release();
        }
        EXPECT_TRUE(testwait::WaitUntil([&] { return destroyer->done.load(); }, 3s)) << "the driver's destruction hangs";
        EXPECT_EQ(ReaderThreads(), readersBefore) << "its reader still runs";
        // A destruction that hangs keeps the channel in use: it stays.
        if (!destroyer->done.load()) static_cast<void>(held.release());
    }
}

}  // namespace
