// Waiting for a JACK server that went away to answer again: nothing of ours
// is left on it to hear its return, and no libjack call says when a server
// starts.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "device_change_seam.h"
#include "driver.h"

namespace winmm {

// Asks about once a second, after the JACK server in use went away,
// whether one answers again, and reports a device change when one does: the
// window then reads the counts, which open a new client. No libjack call
// says when a server starts, and nothing of ours is left on the old one to
// hear it. One thread at most, ended once a server answers or a JACK
// driver is in use again.
class ServerReturn {
public:
    ~ServerReturn() { Stop(); }

    void Start()
    {
        if (asking_.load()) return;
        Stop();  // an earlier thread that ended, not yet joined
        asking_.store(true);
        thread_ = std::thread([this] { Ask(); });
    }

    void Stop()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        stop_ = false;
    }

private:
    void Ask()
    {
        pthread_setname_np(pthread_self(), "jack-return");
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                if (wake_.wait_for(lock, std::chrono::seconds(1), [&] { return stop_; })) break;
            }
            // A client opened and closed at once: the count that follows
            // opens the one that stays.
            if (MakeJackDriver() != nullptr) {
                device_change::Report();
                break;
            }
        }
        asking_.store(false);
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;  // under mutex_
    std::atomic<bool> asking_{false};
    std::thread thread_;
};

}  // namespace winmm
