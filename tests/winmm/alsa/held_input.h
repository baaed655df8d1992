// An input whose callback records what arrives, can forward it, and can
// hold the reader inside the first message, as an application that stalls
// it.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "link_judge.h"
#include "numbered_events.h"
#include "seq_client.h"

namespace testalsa {

class HeldInput {
public:
    struct Entry {
        UINT kind;
        DWORD message;
    };

    ~HeldInput()
    {
        Release();
        if (handle_ == nullptr) return;
        midiInReset(handle_);
        midiInClose(handle_);
    }
    MMRESULT Open(int number, DWORD flags)
    {
        if (number < 0) return MMSYSERR_BADDEVICEID;
        const MMRESULT result = midiInOpen(&handle_, static_cast<UINT>(number), reinterpret_cast<DWORD_PTR>(&Proc),
                                           reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION | flags);
        return result != MMSYSERR_NOERROR ? result : midiInStart(handle_);
    }
    // Each message is sent on to `output` from the callback, before it is
    // recorded; then `afterForward` gets its number, on the reader thread.
    void ForwardTo(HMIDIOUT output, std::function<void(std::int64_t)> afterForward = {})
    {
        output_ = output;
        afterForward_ = std::move(afterForward);
    }
    void HoldFirst() { hold_ = true; }
    // Each message keeps the reader busy this long, as an application's
    // callback that does work: set before the input opens.
    void BusyPerMessage(std::chrono::microseconds busy) { busy_ = busy; }
    bool WaitUntilHeld()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return held_; });
    }
    void Release()
    {
        std::lock_guard lock(mutex_);
        hold_ = false;
        changed_.notify_all();
    }
    std::vector<Entry> Entries() const
    {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // Entries as the link judge takes them: each data entry's number, -1 for
    // any other entry or message.
    static std::vector<linkjudge::Arrived> ArrivalsOf(const std::vector<Entry>& entries)
    {
        std::vector<linkjudge::Arrived> arrived;
        for (const Entry& entry : entries)
            arrived.push_back({entry.kind == MIM_DATA ? numbered::DecodePacked(entry.message) : -1, std::nullopt});
        return arrived;
    }
    std::size_t CountOf(UINT kind) const
    {
        std::size_t count = 0;
        for (const Entry& entry : Entries()) count += entry.kind == kind;
        return count;
    }
    // The results of the forwarding sends that were not MMSYSERR_NOERROR.
    std::size_t FailedSends() const { return failedSends_.load(); }

private:
    static void CALLBACK Proc(HMIDIIN, UINT kind, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
    {
        auto* self = reinterpret_cast<HeldInput*>(instance);
        if (kind == MIM_DATA && self->busy_.count() > 0) {
            const auto until = std::chrono::steady_clock::now() + self->busy_;
            while (std::chrono::steady_clock::now() < until) {
            }
        }
        if (kind == MIM_DATA && self->output_ != nullptr) {
            if (midiOutShortMsg(self->output_, static_cast<DWORD>(param1)) != MMSYSERR_NOERROR)
                self->failedSends_.fetch_add(1);
            if (self->afterForward_) self->afterForward_(numbered::DecodePacked(static_cast<DWORD>(param1)));
        }
        std::unique_lock lock(self->mutex_);
        if (kind == MIM_OPEN || kind == MIM_CLOSE) return;
        self->entries_.push_back({kind, static_cast<DWORD>(param1)});
        if (!self->hold_) return;
        self->held_ = true;
        self->changed_.notify_all();
        self->changed_.wait(lock, [&] { return !self->hold_; });
    }

    HMIDIIN handle_ = nullptr;
    HMIDIOUT output_ = nullptr;
    std::function<void(std::int64_t)> afterForward_;
    std::chrono::microseconds busy_{0};
    std::atomic<std::size_t> failedSends_{0};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_ = false;
    bool held_ = false;
    std::vector<Entry> entries_;
};

}  // namespace testalsa
