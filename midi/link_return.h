// A link whose device goes away while connected comes back by itself when
// that same device returns: same name, same place among devices of that
// name. It rests only on the device lists' snapshot and the open calls, so
// it works wherever WM_DEVICECHANGE reaches the router window.
#pragma once

#include <string>
#include <vector>

#include "device_snapshot.h"

class CLinkReturn {
public:
    // After the connect sequence: follows each direction it opened, as the
    // device listed at the position it opened. The handles from before the
    // sequence tell which directions it opened.
    void NoteConnect(bool outputWasOpen, const std::vector<std::string>& outputs, int outputPosition,
                     bool inputWasOpen, const std::vector<std::string>& inputs, int inputPosition);

    // Disconnect: nothing is followed any more.
    void Forget();

    // Devices came or went. A followed device missing from the snapshot is
    // let go of, silently; one that is back is opened again, silently, the
    // output before the input, as Connect opens them. True when a device
    // was let go of.
    bool Follow(const DeviceSnapshot& now);

    // Whether a direction waits for its device to come back.
    bool OutputAway() const { return output_.away; }
    bool InputAway() const { return input_.away; }

private:
    struct Followed {
        bool followed = false;
        bool away = false;
        DeviceIdentity device;
    };

    Followed output_;
    Followed input_;
};
