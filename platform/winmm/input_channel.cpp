#include "input_channel.h"

#include <thread>

#include "deadline_wait.h"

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

void InputChannel::Owed::Deliver() const
{
    if (proc_ == nullptr) return;
    for (std::size_t i = 0; i < count_; ++i) proc_(handle_, events_[i].kind, instance_, events_[i].param1, timestamp_);
}

void InputChannel::Open(HMIDIIN handle, MIDIINPROC proc, DWORD_PTR instance, bool statusMessages)
{
    handle_ = handle;
    proc_ = proc;
    instance_ = instance;
    statusMessages_ = statusMessages;
    decoder_.Reset();
    while (buffers_.Front() != nullptr) buffers_.Pop();
    filling_ = 0;
    running_.store(false);
}

void InputChannel::Receive(const std::uint8_t* bytes, std::size_t count, std::uint64_t micros) noexcept
{
    WhileRunning(micros, [&] { decoder_.Feed(bytes, count, *this); });
}

void InputChannel::ReceiveEvent(const std::uint8_t* bytes, std::size_t count, std::uint64_t micros) noexcept
{
    WhileRunning(micros, [&] { decoder_.FeedEvent(bytes, count, *this); });
}

void InputChannel::ReportLost(std::uint64_t micros) noexcept
{
    WhileRunning(micros, [&] {
        // A message in progress lost its middle: it ends here, cut short.
        decoder_.Reset();
        if (filling_ > 0) Call(MIM_LONGERROR, reinterpret_cast<DWORD_PTR>(TakeFilled()));
        Call(statusMessages_ ? MIM_MOREDATA : MIM_ERROR, 0);
    });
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
    return WaitUntil([&] { return busy_.load() == 0; }, kLeaveDeadline);
}

bool InputChannel::Stop(Owed& owed)
{
    running_.store(false);
    if (!WaitForReceiveToLeave()) return false;
    owed.proc_ = proc_;
    owed.handle_ = handle_;
    owed.instance_ = instance_;
    owed.timestamp_ = timestamp_;
    if (filling_ > 0) owed.events_[owed.count_++] = {MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(TakeFilled())};
    decoder_.Reset();
    return true;
}

bool InputChannel::Reset(Owed& owed)
{
    if (!Stop(owed)) return false;
    // Only what is queued now: the callbacks come later and may queue again.
    while (buffers_.Front() != nullptr && owed.count_ < kMaxQueuedBuffers)
        owed.events_[owed.count_++] = {MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(TakeFilled())};
    return true;
}

void InputChannel::Owe(UINT kind, Owed& owed) const
{
    owed.proc_ = proc_;
    owed.handle_ = handle_;
    owed.instance_ = instance_;
    owed.timestamp_ = timestamp_;
    if (owed.count_ < std::size(owed.events_)) owed.events_[owed.count_++] = {kind, 0};
}

MMRESULT InputChannel::AddBuffer(LPMIDIHDR header) noexcept
{
    // Marked before it is queued: the MIDI thread may take it at once.
    const DWORD flags = header->dwFlags;
    header->dwBytesRecorded = 0;
    header->dwFlags = (flags & ~MHDR_DONE) | MHDR_INQUEUE;
    header->lpNext = nullptr;
    if (buffers_.Push(header)) return MMSYSERR_NOERROR;
    header->dwFlags = flags;
    return MMSYSERR_NOMEM;
}

void InputChannel::Call(UINT kind, DWORD_PTR param1) const
{
    if (proc_ != nullptr) proc_(handle_, kind, instance_, param1, timestamp_);
}

LPMIDIHDR InputChannel::TakeFilled()
{
    LPMIDIHDR header = *buffers_.Front();
    header->dwBytesRecorded = filling_;
    header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
    filling_ = 0;
    // Off the queue before the application sees it: it may queue it again.
    buffers_.Pop();
    return header;
}

// The sink's calls below come from Receive on the MIDI thread. Each checks
// running_ again: after a stop that timed out, the rest of the bytes being
// decoded give nothing.

void InputChannel::OnShort(std::uint32_t packed)
{
    if (running_.load()) Call(MIM_DATA, packed);
}

void InputChannel::OnError(std::uint32_t packed)
{
    if (running_.load()) Call(MIM_ERROR, packed);
}

void InputChannel::OnSysExByte(std::uint8_t byte)
{
    // With no buffer queued the message is dropped, as winmm drops it.
    LPMIDIHDR* front = buffers_.Front();
    if (front == nullptr || !running_.load()) return;
    LPMIDIHDR header = *front;
    header->lpData[filling_++] = static_cast<char>(byte);
    if (filling_ >= header->dwBufferLength) Call(MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(TakeFilled()));
}

void InputChannel::OnSysExEnd(bool complete)
{
    if (filling_ > 0 && running_.load())
        Call(complete ? MIM_LONGDATA : MIM_LONGERROR, reinterpret_cast<DWORD_PTR>(TakeFilled()));
}

}  // namespace winmm
