#include "device_numbers.h"

#include <windows.h>
#include <mmsystem.h>

#include "wait_until.h"

namespace testdevices {

namespace {

template <typename Caps, typename Count, typename Query>
int WaitFor(const std::string& name, Count count, Query query)
{
    int found = -1;
    // A busy machine can keep the services' JACK client from opening, or a
    // new port from showing, for seconds.
    testwait::WaitUntil([&] {
        const UINT devices = count();
        for (UINT n = 0; n < devices; ++n) {
            Caps caps{};
            if (query(n, &caps, sizeof caps) == MMSYSERR_NOERROR && name == caps.szPname) {
                found = static_cast<int>(n);
                return true;
            }
        }
        return false;
    }, std::chrono::seconds(20));
    return found;
}

}  // namespace

int WaitForOutput(const std::string& name)
{
    return WaitFor<MIDIOUTCAPSA>(name, midiOutGetNumDevs, midiOutGetDevCapsA);
}

int WaitForInput(const std::string& name)
{
    return WaitFor<MIDIINCAPSA>(name, midiInGetNumDevs, midiInGetDevCapsA);
}

}  // namespace testdevices
