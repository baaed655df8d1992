// A link whose device goes away while connected comes back by itself when
// that same device returns, known by its name (and its place among devices
// of that name, where a system shows twins alike). A link is let go only
// when its own handle fails. It rests on the device lists' snapshot and the
// winmm calls alone, so it works wherever WM_DEVICECHANGE reaches the
// router window.
#pragma once

#include "device_snapshot.h"

class CLinkReturn {
public:
    // After the connect sequence: follows each direction it opened, as the
    // device the list showed when the sequence read its position. The
    // handles from before the sequence tell which directions it opened.
    void NoteConnect(bool outputWasOpen, const DeviceIdentity& output, bool inputWasOpen,
                     const DeviceIdentity& input);

    // Disconnect: nothing is followed any more.
    void Forget();

    // Devices came or went. A followed direction whose handle reports its
    // device gone is let go of, silently (an input's sounding notes are
    // released on the output); one whose device is back in the snapshot is
    // opened again, silently, the output before the input, as Connect opens
    // them. True when a device was let go of.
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
