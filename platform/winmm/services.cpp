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
// and the input it lost to overflows.
std::uint64_t UndeliveredMessages()
{
    Services& services = TheServices();
    std::lock_guard lock(services.mutex);
    return services.undeliveredBefore + (services.driver ? services.driver->Undelivered() : 0);
}

std::uint64_t InputOverflows()
{
    Services& services = TheServices();
    std::lock_guard lock(services.mutex);
    return services.overflowsBefore + (services.driver ? services.driver->InputOverflows() : 0);
}

std::uint64_t PassingClients()
{
    Services& services = TheServices();
    std::lock_guard lock(services.mutex);
    return services.passingClientsBefore + (services.driver ? services.driver->PassingClients() : 0);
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
