// Connect and Disconnect as the window does them, and what must hold after
// each on every MIDI system: both handles set; both 0 and no notice shown.
#pragma once

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "midi_link.h"

// Opens the output, then the input, by device number; fails the test
// (fatally) when a number is missing or a handle stays 0.
inline void Connect(int output, int input)
{
    ASSERT_GE(output, 0);
    ASSERT_GE(input, 0);
    g_midiLink.OpenOutput(static_cast<UINT>(output));
    ASSERT_NE(g_hMidiOut.load(), nullptr);
    g_midiLink.OpenInput(static_cast<UINT>(input));
    ASSERT_NE(g_hMidiIn.load(), nullptr);
}

inline void ExpectDisconnectCompletes()
{
    RunDisconnectSequence();
    EXPECT_EQ(g_hMidiIn.load(), nullptr);
    EXPECT_EQ(g_hMidiOut.load(), nullptr);
    for (const fake::Notice& notice : fake::Platform::Get().Notices())
        ADD_FAILURE() << "notice: " << notice.title << ": " << notice.text;
}
