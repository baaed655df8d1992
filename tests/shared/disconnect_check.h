// Disconnect as the window does it, then what must hold after it on every
// MIDI system: both handles 0 and no notice shown.
#pragma once

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "midi_link.h"

inline void ExpectDisconnectCompletes()
{
    RunDisconnectSequence();
    EXPECT_EQ(g_hMidiIn.load(), nullptr);
    EXPECT_EQ(g_hMidiOut.load(), nullptr);
    for (const fake::Notice& notice : fake::Platform::Get().Notices())
        ADD_FAILURE() << "notice: " << notice.title << ": " << notice.text;
}
