#include "link_return.h"

#include <windows.h>
#include <mmsystem.h>

#include "midi_input.h"
#include "midi_link.h"
#include "receive_notices.h"

namespace {

bool OpenOutputSilently(int position)
{
    HMIDIOUT opened = nullptr;
    if (midiOutOpen(&opened, static_cast<UINT>(position), 0, 0, CALLBACK_WINDOW) != MMSYSERR_NOERROR) return false;
    g_hMidiOut.store(opened, std::memory_order_release);
    return true;
}

bool OpenInputSilently(int position)
{
    StartReceiveNoticeThread();
    HMIDIIN opened = nullptr;
    if (midiInOpen(&opened, static_cast<UINT>(position), reinterpret_cast<DWORD_PTR>(&MidiInputProc), 0,
                   CALLBACK_FUNCTION | MIDI_IO_STATUS) != MMSYSERR_NOERROR)
        return false;
    g_hMidiIn.store(opened, std::memory_order_release);
    ArmInput(opened);
    if (midiInStart(opened) == MMSYSERR_NOERROR) return true;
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

void CLinkReturn::NoteConnect(bool outputWasOpen, const std::vector<std::string>& outputs, int outputPosition,
                              bool inputWasOpen, const std::vector<std::string>& inputs, int inputPosition)
{
    if (!outputWasOpen && g_hMidiOut.load(std::memory_order_acquire) != nullptr)
        output_ = {true, false, IdentityAt(outputs, outputPosition)};
    if (!inputWasOpen && g_hMidiIn.load(std::memory_order_acquire) != nullptr)
        input_ = {true, false, IdentityAt(inputs, inputPosition)};
}

void CLinkReturn::Forget()
{
    output_ = {};
    input_ = {};
}

bool CLinkReturn::Follow(const DeviceSnapshot& now)
{
    // Departures first, the input before the output, as Disconnect closes them.
    bool letGo = false;
    if (input_.followed && !input_.away && g_hMidiIn.load(std::memory_order_acquire) != nullptr &&
        (PositionOf(now.inputs, input_.device) < 0 || InputLinkLost())) {
        input_.away = CloseInputSilently();
        letGo = input_.away;
    }
    if (output_.followed && !output_.away && g_hMidiOut.load(std::memory_order_acquire) != nullptr &&
        (PositionOf(now.outputs, output_.device) < 0 || OutputLinkLost())) {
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
