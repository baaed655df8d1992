// Disconnect while a key is held: the synth gets the note-off the player
// never sent, so no note is left sounding.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "midi_link.h"
#include "peer_client.h"
#include "router_harness.h"

namespace {

TEST(HeldNotes, DisconnectReleasesANoteStillHeld)
{
    fake::Platform::Get().Reset();
    // Declared before the keyboard, whose callback holds a reference to it, so it is destroyed
    // after the keyboard.
    std::atomic<std::uint32_t> toPlay{0};  // packed; taken by the next cycle
    testjack::PeerClient keyboard;
    ASSERT_TRUE(keyboard.Open("keyboard", true, [&](void* buffer, jack_nframes_t) {
        // JACK keeps old events in an output buffer until it is cleared, so this runs every cycle,
        // even with nothing to play.
        jack_midi_clear_buffer(buffer);
        // The exchange leaves 0, meaning nothing to play, so the note goes out in one cycle only.
        if (const std::uint32_t message = toPlay.exchange(0)) testjack::WritePacked(buffer, message);
    }));
    testjack::RecordingSink synth;
    ASSERT_TRUE(synth.Open("synth"));
    const int output = e2e::WaitForOutput(synth.Client().PortName());
    const int input = e2e::WaitForInput(keyboard.PortName());
    // A negative number would turn into a huge device number in the UINT casts below.
    ASSERT_GE(output, 0);
    ASSERT_GE(input, 0);

    const std::string wrong = testjack::JudgedOnce(synth.Client(), [&]() -> std::string {
        const std::size_t before = synth.Count();
        g_midiLink.OpenOutput(static_cast<UINT>(output));
        g_midiLink.OpenInput(static_cast<UINT>(input));
        toPlay = 0x00643C91;  // a key pressed on channel 2, held
        const bool played = synth.WaitFor(before + 1);
        // Runs before either check, so a failed attempt also closes both handles.
        RunDisconnectSequence();
        if (!played) return "the note-on did not arrive";
        if (!synth.WaitFor(before + 2)) return "no note-off after Disconnect";
        const std::vector<std::uint32_t> all = synth.Received();
        const std::vector<std::uint32_t> got(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        // Status 0x91 becomes 0x81, same key 0x3C, velocity 0; an extra message recorded by now
        // fails too.
        return got == std::vector<std::uint32_t>{0x00643C91, 0x00003C81} ? "" : "not the note-off of the key held";
    });
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(g_hMidiIn.load(), nullptr);
    EXPECT_EQ(g_hMidiOut.load(), nullptr);
    EXPECT_TRUE(fake::Platform::Get().Notices().empty());
}

}  // namespace
