// One open input as both drivers serve it: the application's callback, the
// queue of long buffers and the byte decoder. The driver's MIDI thread calls
// Receive; the window thread starts, stops, queues and resets.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "bounded_queue.h"
#include "stream_decoder.h"

namespace winmm {

// Microseconds on the steady clock, the time base of input time stamps.
std::uint64_t NowMicros() noexcept;

class InputChannel final : private DecoderSink {
public:
    static constexpr std::size_t kMaxQueuedBuffers = 16;

    // The callbacks a call of the window thread owes the application. They
    // are made by Deliver once that call holds no lock, so that a callback
    // may call winmm again (queue a buffer from MIM_LONGDATA, for one).
    class Owed {
    public:
        void Deliver() const;

    private:
        friend class InputChannel;
        struct Event {
            UINT kind;
            DWORD_PTR param1;
        };
        MIDIINPROC proc_ = nullptr;
        HMIDIIN handle_ = nullptr;
        DWORD_PTR instance_ = 0;
        DWORD timestamp_ = 0;
        // Every queued buffer, and MIM_CLOSE after them.
        Event events_[kMaxQueuedBuffers + 1]{};
        std::size_t count_ = 0;
    };

    // Window thread, before the driver can call Receive. `statusMessages`:
    // the open asked for MIDI_IO_STATUS.
    void Open(HMIDIIN handle, MIDIINPROC proc, DWORD_PTR instance, bool statusMessages = false);

    // MIDI thread: decodes bytes received at the given time and calls the
    // application for each message. Does nothing unless started. Never
    // allocates, locks or blocks (beyond what the application's callback does).
    // Receive takes a raw byte stream; ReceiveEvent one event of whole
    // messages (see StreamDecoder::FeedEvent).
    void Receive(const std::uint8_t* bytes, std::size_t count, std::uint64_t micros) noexcept;
    // MIDI thread: input was lost before it reached us (the system dropped
    // it while we lagged). One MIM_MOREDATA with no message, as winmm tells
    // a receiver that lags and asked for status messages; else MIM_ERROR
    // with no message. Nothing real is withheld or made up; a SysEx in
    // progress ends as MIM_LONGERROR.
    void ReportLost(std::uint64_t micros) noexcept;
    void ReceiveEvent(const std::uint8_t* bytes, std::size_t count, std::uint64_t micros) noexcept;

    // Window thread.
    void Start();
    // Stops input; a partly filled buffer is owed back. False when the MIDI
    // thread did not leave Receive in time (input stays stopped all the same).
    bool Stop(Owed& owed);
    // Stops input and owes back every queued buffer.
    bool Reset(Owed& owed);
    // Adds an event with no data (MIM_OPEN, MIM_CLOSE) to what is owed.
    void Owe(UINT kind, Owed& owed) const;

    // Any thread, the MIDI thread's callbacks included.
    MMRESULT AddBuffer(LPMIDIHDR header) noexcept;
    bool HasQueuedBuffers() const noexcept { return buffers_.HasFront(); }
    bool Started() const { return running_.load(std::memory_order_acquire); }
    // Not inside Receive: the channel may be closed.
    bool Idle() const { return busy_.load() == 0; }

private:
    void OnShort(std::uint32_t packed) override;
    void OnError(std::uint32_t packed) override;
    void OnSysExByte(std::uint8_t byte) override;
    void OnSysExEnd(bool complete) override;

    // MIDI thread: runs `body` with the time stamp set, if started, counted
    // in busy_ so that a stop or close waits for it.
    template <typename Body>
    void WhileRunning(std::uint64_t micros, Body body) noexcept
    {
        busy_.fetch_add(1);
        if (running_.load()) {
            timestamp_ = static_cast<DWORD>((micros - startMicros_) / 1000);
            body();
        }
        busy_.fetch_sub(1);
    }
    void Call(UINT kind, DWORD_PTR param1) const;
    // Takes the oldest queued buffer off the queue, marked done with what
    // was written to it.
    LPMIDIHDR TakeFilled();
    bool WaitForReceiveToLeave() const;

    HMIDIIN handle_ = nullptr;
    MIDIINPROC proc_ = nullptr;
    DWORD_PTR instance_ = 0;
    bool statusMessages_ = false;
    StreamDecoder decoder_;
    std::uint64_t startMicros_ = 0;
    DWORD timestamp_ = 0;  // of the bytes being decoded

    // Buffers in arrival order: any thread queues; the MIDI thread fills and
    // hands back from the front, the window thread only while input is stopped.
    BoundedQueue<LPMIDIHDR, kMaxQueuedBuffers> buffers_;
    DWORD filling_ = 0;  // bytes written to the front buffer so far

    // Stop clears running_ and waits for busy_ to drop: a stopped channel is
    // never inside Receive, so the window thread may touch its state.
    std::atomic<bool> running_{false};
    std::atomic<int> busy_{0};
};

}  // namespace winmm
