/*
 * Keeps the scripted state in one process-wide System, so that a test can set and read it without
 * reaching the drivers the front end owns. Driver methods record closed slots, channels and sends
 * there, and the factories at the end decide whether a driver exists at all. The mutex guards the
 * lists, while the flags, channel pointers and destroyed count are atomic.
 */
#include "fake_driver.h"

namespace fakedriver {

System& System::Get()
{
    static System* system = new System;
    return *system;
}

// The destroyed count and the channel pointers outlast a reset, so a test compares the count with
// one it took earlier.
void System::Reset()
{
    answers = true;
    alive = true;
    onSend = nullptr;
    std::lock_guard lock(lock_);
    sends_.clear();
    closedInputs_.clear();
    inputs_ = {{"in-a", "In A", ""}, {"in-b", "In B", ""}};
}

void System::SetInputs(std::vector<winmm::Device> inputs)
{
    std::lock_guard lock(lock_);
    inputs_ = std::move(inputs);
}

std::vector<winmm::Device> System::Inputs() const
{
    std::lock_guard lock(lock_);
    return inputs_;
}

std::vector<Sent> System::Sends() const
{
    std::lock_guard lock(lock_);
    return sends_;
}

void System::ForgetSends()
{
    std::lock_guard lock(lock_);
    sends_.clear();
}

std::vector<std::size_t> System::ClosedInputs() const
{
    std::lock_guard lock(lock_);
    return closedInputs_;
}

Driver::~Driver()
{
    System::Get().destroyed_.fetch_add(1);
}

std::vector<winmm::Device> Driver::List(winmm::Direction direction)
{
    if (direction == winmm::Direction::Output) return {{"out-a", "Out A", ""}, {"out-b", "Out B", ""}};
    return System::Get().Inputs();
}

MMRESULT Driver::OpenInput(std::size_t slot, const winmm::Device&, winmm::InputChannel& channel)
{
    System::Get().channels_[slot].store(&channel);
    return MMSYSERR_NOERROR;
}

void Driver::CloseInput(std::size_t slot)
{
    System& system = System::Get();
    system.channels_[slot].store(nullptr);
    std::lock_guard lock(system.lock_);
    system.closedInputs_.push_back(slot);
}

MMRESULT Driver::Send(std::size_t slot, const std::uint8_t* bytes, std::size_t count) noexcept
{
    // Touches nothing of this driver: a test may look for a send that is
    // still inside a driver when it is destroyed.
    System& system = System::Get();
    // The hook runs before the lock is taken, so one that blocks does not hold up Sends, and a
    // send enters the record only after its hook returns.
    const MMRESULT result = system.onSend ? system.onSend(slot, bytes, count) : MMSYSERR_NOERROR;
    std::lock_guard lock(system.lock_);
    system.sends_.push_back({slot, std::vector<std::uint8_t>(bytes, bytes + count), result});
    return result;
}

}  // namespace fakedriver

namespace winmm {

std::unique_ptr<Driver> MakeJackDriver()
{
    if (!fakedriver::System::Get().answers.load()) return nullptr;
    // The flag is shared by all drivers, so one cleared to end the last driver must be set again
    // for the new one.
    fakedriver::System::Get().alive = true;
    return std::make_unique<fakedriver::Driver>();
}

std::unique_ptr<Driver> MakeAlsaDriver()
{
    return nullptr;
}

}  // namespace winmm
