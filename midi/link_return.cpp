#include "link_return.h"

#include <windows.h>
#include <mmsystem.h>

#include "midi_link.h"

namespace {

bool OpenOutputSilently(int position)
{
    return OpenOutputDevice(static_cast<UINT>(position)) == MMSYSERR_NOERROR;
}

// An input that opens but will not start is closed again: the return
// waits for the next change rather than hold a dead input.
bool OpenInputSilently(int position)
{
    const InputOpening outcome = OpenAndStartInput(static_cast<UINT>(position), true);
    if (outcome.open != MMSYSERR_NOERROR) return false;
    if (outcome.start == MMSYSERR_NOERROR) return true;
    CloseInputSilently();
    return false;
}

// Starting a running input changes nothing; it fails only when the input's
// device went away, also when it came back before this look.
bool InputLinkLost()
{
    return midiInStart(g_hMidiIn.load(std::memory_order_acquire)) != MMSYSERR_NOERROR;
}

// The same for the output: its number is asked for, which fails once its
// device went away, as no send would reach it any more.
bool OutputLinkLost()
{
    UINT device = 0;
    return midiOutGetID(g_hMidiOut.load(std::memory_order_acquire), &device) != MMSYSERR_NOERROR;
}

}  // namespace

void CLinkReturn::NoteConnect(bool outputWasOpen, const DeviceIdentity& output, bool inputWasOpen,
                              const DeviceIdentity& input)
{
    if (!outputWasOpen && g_hMidiOut.load(std::memory_order_acquire) != nullptr) output_ = {true, false, output};
    if (!inputWasOpen && g_hMidiIn.load(std::memory_order_acquire) != nullptr) input_ = {true, false, input};
}

void CLinkReturn::Forget()
{
    output_ = {};
    input_ = {};
}

bool CLinkReturn::Follow(const DeviceSnapshot& now)
{
    // Departures first, the input before the output, as Disconnect closes
    // them. Only a link's own handle tells that its device left: names and
    // places move when a twin comes or goes.
    bool letGo = false;
    // The output's state, asked once: it decides both whether a pulled
    // keyboard's notes are released on it and whether it is let go itself.
    const HMIDIOUT output = g_hMidiOut.load(std::memory_order_acquire);
    const bool outputGone = output != nullptr && OutputLinkLost();
    if (input_.followed && !input_.away && g_hMidiIn.load(std::memory_order_acquire) != nullptr && InputLinkLost()) {
        input_.away = CloseInputSilently();
        letGo = input_.away;
        // The keyboard left in the middle of a chord: what it left sounding
        // is released now, not at the next Disconnect. An output that left
        // too is not sent to.
        if (input_.away && output != nullptr && !outputGone) midiOutReset(output);
    }
    if (output_.followed && !output_.away && outputGone) {
        CloseOutput();
        output_.away = true;
        letGo = true;
    }

    // A Connect pressed meanwhile may have opened another device instead.
    if (output_.away && g_hMidiOut.load(std::memory_order_acquire) == nullptr) {
        const int position = PositionOf(now.outputs, output_.device);
        if (position >= 0 && OpenOutputSilently(position)) output_.away = false;
    }
    if (input_.away && g_hMidiIn.load(std::memory_order_acquire) == nullptr) {
        const int position = PositionOf(now.inputs, input_.device);
        if (position >= 0 && OpenInputSilently(position)) input_.away = false;
    }
    return letGo;
}
