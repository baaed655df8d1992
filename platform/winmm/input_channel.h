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

#include "stream_decoder.h"

namespace winmm {

// Microseconds on the steady clock, the time base of input time stamps.
std::uint64_t NowMicros() noexcept;

class InputChannel final : private DecoderSink {
public:
    // Window thread, before the driver can call Receive.
    void Open(HMIDIIN handle, MIDIINPROC proc, DWORD_PTR instance);

    // MIDI thread: decodes bytes received at the given time and calls the
    // application for each message. Does nothing unless started. Never
    // allocates, locks or blocks (beyond what the application's callback does).
    void Receive(const std::uint8_t* bytes, std::size_t count, std::uint64_t micros) noexcept;

    // Window thread.
    void Start();
    // Stops input; a partly filled buffer is handed back. False when the
    // MIDI thread did not leave Receive in time.
    bool Stop();
    // Stops input and hands back every queued buffer.
    bool Reset();
    MMRESULT AddBuffer(LPMIDIHDR header);
    bool HasQueuedBuffers() const;
    bool Started() const { return running_.load(std::memory_order_acquire); }
    // Calls the application with an event that carries no data (MIM_OPEN, MIM_CLOSE).
    void Notify(UINT kind);

    static constexpr std::size_t kMaxQueuedBuffers = 16;

private:
    void OnShort(std::uint32_t packed) override;
    void OnError(std::uint32_t packed) override;
    void OnSysExByte(std::uint8_t byte) override;
    void OnSysExEnd(bool complete) override;

    void Call(UINT kind, DWORD_PTR param1) const;
    // Hands the oldest queued buffer back to the application.
    void GiveBack(UINT kind);
    bool WaitForReceiveToLeave() const;

    HMIDIIN handle_ = nullptr;
    MIDIINPROC proc_ = nullptr;
    DWORD_PTR instance_ = 0;
    StreamDecoder decoder_;
    std::uint64_t startMicros_ = 0;
    DWORD timestamp_ = 0;  // of the bytes being decoded

    // Buffers in arrival order. The window thread adds at tail_; the MIDI
    // thread fills and hands back at head_. Only one side moves each index,
    // and the window thread takes the head only while input is stopped.
    LPMIDIHDR queue_[kMaxQueuedBuffers]{};
    std::atomic<std::size_t> head_{0};
    std::atomic<std::size_t> tail_{0};
    DWORD filling_ = 0;  // bytes written to the head buffer so far

    // Stop sets running_ and waits for busy_ to drop: a stopped channel is
    // never inside Receive, so the window thread may touch its state.
    std::atomic<bool> running_{false};
    std::atomic<int> busy_{0};
};

}  // namespace winmm
