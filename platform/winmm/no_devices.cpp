// The driver of last resort: no MIDI system answers, so there are no
// devices. Opens never reach it (every device number is out of range).
#include "driver.h"

namespace winmm {

namespace {

class NoDeviceDriver final : public Driver {
public:
    bool Alive() const override { return true; }
    std::vector<Device> List(Direction) override { return {}; }
    MMRESULT OpenInput(std::size_t, const Device&, InputChannel&) override { return MMSYSERR_BADDEVICEID; }
    MMRESULT OpenOutput(std::size_t, const Device&) override { return MMSYSERR_BADDEVICEID; }
    MMRESULT InputState(std::size_t) override { return MMSYSERR_NODRIVER; }
    MMRESULT OutputState(std::size_t) override { return MMSYSERR_NODRIVER; }
    void CloseInput(std::size_t) override {}
    void CloseOutput(std::size_t) override {}
    MMRESULT Send(std::size_t, const std::uint8_t*, std::size_t) noexcept override { return MMSYSERR_NODRIVER; }
};

}  // namespace

std::unique_ptr<Driver> MakeNoDeviceDriver()
{
    return std::make_unique<NoDeviceDriver>();
}

}  // namespace winmm
