// A driver the tests script, under the real winmm front end: two outputs
// and two inputs, every send recorded, and a hook into each send. The
// factory makes one as "JACK" while the test says a server answers.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "driver.h"
#include "input_channel.h"

namespace fakedriver {

struct Sent {
    std::size_t slot;
    std::vector<std::uint8_t> bytes;
    MMRESULT result;
};

// What the tests control and see, shared by every driver the factory makes.
class System {
public:
    static System& Get();

    // A server answers, with these ports; no hook; nothing recorded.
    void Reset();

    // Whether the factory makes a driver, and whether the latest one is alive.
    std::atomic<bool> answers{true};
    std::atomic<bool> alive{true};
    // Runs inside every send (on the sending thread) and gives its result.
    // Set before any thread sends.
    std::function<MMRESULT(std::size_t slot, const std::uint8_t* bytes, std::size_t count)> onSend;

    std::vector<Sent> Sends() const;
    void ForgetSends();
    // The inputs every driver lists from now on (Reset: "In A" and "In B").
    void SetInputs(std::vector<winmm::Device> inputs);
    std::vector<winmm::Device> Inputs() const;
    // The channel each input slot was opened with.
    winmm::InputChannel* Channel(std::size_t slot) const { return channels_[slot].load(); }
    std::vector<std::size_t> ClosedInputs() const;
    int DriversDestroyed() const { return destroyed_.load(); }

private:
    friend class Driver;
    mutable std::mutex lock_;
    std::vector<Sent> sends_;
    std::vector<std::size_t> closedInputs_;
    std::vector<winmm::Device> inputs_;
    std::atomic<winmm::InputChannel*> channels_[winmm::kMaxOpen]{};
    std::atomic<int> destroyed_{0};
};

class Driver final : public winmm::Driver {
public:
    ~Driver() override;
    bool Alive() const override { return System::Get().alive.load(); }
    std::vector<winmm::Device> List(winmm::Direction direction) override;
    MMRESULT OpenInput(std::size_t slot, const winmm::Device& device, winmm::InputChannel& channel) override;
    MMRESULT OpenOutput(std::size_t, const winmm::Device&) override { return MMSYSERR_NOERROR; }
    MMRESULT InputState(std::size_t) override { return MMSYSERR_NOERROR; }
    MMRESULT OutputState(std::size_t) override { return MMSYSERR_NOERROR; }
    void CloseInput(std::size_t slot) override;
    void CloseOutput(std::size_t) override {}
    MMRESULT Send(std::size_t slot, const std::uint8_t* bytes, std::size_t count) noexcept override;
};

}  // namespace fakedriver
