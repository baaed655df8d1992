// The services' calls that serve both directions: the device counts, which
// take the snapshots (and choose the driver), and the open flags' check;
// and, for the tests, what the drivers could not deliver.
#include "services.h"

#include "delivery.h"

namespace winmm {

Services& TheServices()
{
    // Never destroyed: the MIDI thread may still run while the process exits.
    static Services* services = new Services;
    return *services;
}

MMRESULT CheckFlags(DWORD flags, DWORD allowed, DWORD_PTR callback)
{
    if (flags & ~(allowed | CALLBACK_TYPEMASK)) return MMSYSERR_INVALFLAG;
    switch (flags & CALLBACK_TYPEMASK) {
    case CALLBACK_NULL:
        return MMSYSERR_NOERROR;
    case CALLBACK_WINDOW:
        return callback == 0 ? MMSYSERR_NOERROR : MMSYSERR_NOTSUPPORTED;
    case CALLBACK_FUNCTION:
        return callback != 0 ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM;
    case CALLBACK_THREAD:
    case CALLBACK_EVENT:
        return MMSYSERR_NOTSUPPORTED;
    default:
        return MMSYSERR_INVALFLAG;
    }
}

// For the tests (delivery.h): what every driver so far could not deliver,
// the input it lost to overflows, and the clients it opened in passing.
namespace {

std::uint64_t SinceStart(std::uint64_t Services::*before, std::uint64_t (Driver::*now)() const noexcept)
{
    Services& services = TheServices();
    std::lock_guard lock(services.mutex);
    return services.*before + (services.driver ? (*services.driver.*now)() : 0);
}

}  // namespace

std::uint64_t UndeliveredMessages()
{
    return SinceStart(&Services::undeliveredBefore, &Driver::Undelivered);
}

std::uint64_t InputOverflows()
{
    return SinceStart(&Services::overflowsBefore, &Driver::InputOverflows);
}

std::uint64_t PassingClients()
{
    return SinceStart(&Services::passingClientsBefore, &Driver::PassingClients);
}

}  // namespace winmm

using namespace winmm;

extern "C" {

UINT WINAPI midiOutGetNumDevs(void)
{
    Services& services = TheServices();
    std::lock_guard lock(services.mutex);
    return services.Take(Direction::Output);
}

UINT WINAPI midiInGetNumDevs(void)
{
    Services& services = TheServices();
    std::lock_guard lock(services.mutex);
    return services.Take(Direction::Input);
}

}  // extern "C"
