#include "input_channel.h"

#include <thread>

namespace winmm {

namespace {
// How long a stop waits for the MIDI thread to leave the application's callback.
constexpr auto kLeaveDeadline = std::chrono::seconds(2);
}  // namespace

std::uint64_t NowMicros() noexcept
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void InputChannel::Open(HMIDIIN handle, MIDIINPROC proc, DWORD_PTR instance)
{
    handle_ = handle;
    proc_ = proc;
    instance_ = instance;
    decoder_.Reset();
    head_.store(0);
    tail_.store(0);
    filling_ = 0;
    running_.store(false);
}

void InputChannel::Receive(const std::uint8_t* bytes, std::size_t count, std::uint64_t micros) noexcept
{
    busy_.fetch_add(1);
    if (running_.load()) {
        timestamp_ = static_cast<DWORD>((micros - startMicros_) / 1000);
        decoder_.Feed(bytes, count, *this);
    }
    busy_.fetch_sub(1);
}

void InputChannel::Start()
{
    if (running_.load()) return;
    decoder_.Reset();
    startMicros_ = NowMicros();
    running_.store(true);
}

bool InputChannel::WaitForReceiveToLeave() const
{
    // Sequentially consistent with Receive: once running_ is false here, a
    // Receive either saw it false or is counted in busy_.
    const auto deadline = std::chrono::steady_clock::now() + kLeaveDeadline;
    while (busy_.load() != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool InputChannel::Stop()
{
    running_.store(false);
    if (!WaitForReceiveToLeave()) return false;
    if (filling_ > 0) GiveBack(MIM_LONGDATA);
    decoder_.Reset();
    return true;
}

bool InputChannel::Reset()
{
    if (!Stop()) return false;
    // Only what was queued before: the application may queue a buffer again
    // from its callback.
    const std::size_t end = tail_.load();
    while (head_.load() != end) GiveBack(MIM_LONGDATA);
    return true;
}

MMRESULT InputChannel::AddBuffer(LPMIDIHDR header)
{
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) == kMaxQueuedBuffers) return MMSYSERR_NOMEM;
    header->dwBytesRecorded = 0;
    header->dwFlags = (header->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
    header->lpNext = nullptr;
    queue_[tail % kMaxQueuedBuffers] = header;
    tail_.store(tail + 1, std::memory_order_release);
    return MMSYSERR_NOERROR;
}

bool InputChannel::HasQueuedBuffers() const
{
    return head_.load(std::memory_order_acquire) != tail_.load(std::memory_order_acquire);
}

void InputChannel::Notify(UINT kind)
{
    Call(kind, 0);
}

void InputChannel::Call(UINT kind, DWORD_PTR param1) const
{
    if (proc_ != nullptr) proc_(handle_, kind, instance_, param1, timestamp_);
}

void InputChannel::GiveBack(UINT kind)
{
    const std::size_t head = head_.load(std::memory_order_relaxed);
    LPMIDIHDR header = queue_[head % kMaxQueuedBuffers];
    header->dwBytesRecorded = filling_;
    header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
    filling_ = 0;
    // Off the queue before the application sees it: it may queue it again.
    head_.store(head + 1, std::memory_order_release);
    Call(kind, reinterpret_cast<DWORD_PTR>(header));
}

void InputChannel::OnShort(std::uint32_t packed)
{
    Call(MIM_DATA, packed);
}

void InputChannel::OnError(std::uint32_t packed)
{
    Call(MIM_ERROR, packed);
}

void InputChannel::OnSysExByte(std::uint8_t byte)
{
    // With no buffer queued the message is dropped, as winmm drops it.
    if (!HasQueuedBuffers()) return;
    LPMIDIHDR header = queue_[head_.load(std::memory_order_relaxed) % kMaxQueuedBuffers];
    header->lpData[filling_++] = static_cast<char>(byte);
    if (filling_ >= header->dwBufferLength) GiveBack(MIM_LONGDATA);
}

void InputChannel::OnSysExEnd(bool complete)
{
    if (filling_ > 0) GiveBack(complete ? MIM_LONGDATA : MIM_LONGERROR);
}

}  // namespace winmm
