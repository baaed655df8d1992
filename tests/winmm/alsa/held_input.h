// Test inputs on the kernel's sequencer: numbered notes, whose order shows
// in what arrives, and an input whose callback records, can forward what it
// gets, and can hold the reader inside the first message, as an application
// that stalls it.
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

#include "seq_client.h"

namespace testalsa {

// Notes numbered 0 to 16,383 in note and velocity, so that order shows.
inline snd_seq_event_t Numbered(unsigned number)
{
    return NoteOn(0, static_cast<unsigned char>(number >> 7), static_cast<unsigned char>(number & 0x7F));
}

inline unsigned NumberOf(DWORD message)
{
    return ((message >> 8) & 0x7F) << 7 | ((message >> 16) & 0x7F);
}

inline unsigned NumberOf(const snd_seq_event_t& event)
{
    return static_cast<unsigned>(event.data.note.note) << 7 | event.data.note.velocity;
}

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
    void ForwardTo(HMIDIOUT output, std::function<void(unsigned)> afterForward = {})
    {
        output_ = output;
        afterForward_ = std::move(afterForward);
    }
    void HoldFirst() { hold_ = true; }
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
    std::size_t CountOf(UINT kind) const
    {
        std::size_t count = 0;
        for (const Entry& entry : Entries()) count += entry.kind == kind;
        return count;
    }
    // The results of the forwarding sends that were not MMSYSERR_NOERROR.
    std::size_t FailedSends() const { return failedSends_.load(); }
    // The number of the last message forwarded; -1 before one was.
    int LastForwarded() const { return lastForwarded_.load(); }

private:
    static void CALLBACK Proc(HMIDIIN, UINT kind, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
    {
        auto* self = reinterpret_cast<HeldInput*>(instance);
        if (kind == MIM_DATA && self->output_ != nullptr) {
            if (midiOutShortMsg(self->output_, static_cast<DWORD>(param1)) != MMSYSERR_NOERROR)
                self->failedSends_.fetch_add(1);
            const unsigned number = NumberOf(static_cast<DWORD>(param1));
            self->lastForwarded_.store(static_cast<int>(number));
            if (self->afterForward_) self->afterForward_(number);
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
    std::function<void(unsigned)> afterForward_;
    std::atomic<std::size_t> failedSends_{0};
    std::atomic<int> lastForwarded_{-1};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_ = false;
    bool held_ = false;
    std::vector<Entry> entries_;
};

}  // namespace testalsa
