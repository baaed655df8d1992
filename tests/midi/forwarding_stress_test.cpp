// Forwarding on the MIDI thread while the window thread connects and
// disconnects as fast as it can: every message delivered while connected is
// forwarded. Run under ThreadSanitizer in CI: the only
// state both threads touch is the pair of handles.
#include <atomic>
#include <thread>

#include "link_fixture.h"

namespace {

TEST_F(LinkTest, ForwardingWhileConnectingAndDisconnectingKeepsOrder)
{
    fake.SetLogging(false);
    std::atomic<bool> done{false};
    std::atomic<DWORD> delivered{0};

    std::thread midiThread([&] {
        // Bounded by a count, not by how long the rounds take on a busy
        // machine: the 24-bit sequence number never wraps.
        constexpr int kMostMessages = 1 << 22;
        DWORD sequence = 0;
        for (int attempt = 0; attempt < kMostMessages && !done.load(); ++attempt) {
            // Each message carries a sequence number above its status byte.
            const DWORD message = 0x90 | (sequence << 8);
            if (!fake.Deliver(MIM_DATA, message)) continue;
            if (++sequence % 97 == 0) fake.Deliver(MIM_ERROR, 0);
            delivered.store(sequence);
        }
    });

    // At least 2,000 rounds, and on until something was delivered while
    // connected, within a bound.
    for (int round = 0; round < 2000 || (delivered.load() == 0 && round < 1'000'000); ++round) {
        Choose(round % 2, round % 2);
        Connect();
        std::this_thread::yield();
        RunDisconnectSequence();
    }
    done.store(true);
    midiThread.join();

    EXPECT_EQ(g_hMidiIn.load(), nullptr);
    EXPECT_EQ(g_hMidiOut.load(), nullptr);
    EXPECT_FALSE(fake.InputOpen());
    EXPECT_FALSE(fake.OutputOpen());
    // Every message the input took while connected went out, once,
    // unchanged and in order: the output is open all the while the input
    // is.
    const auto sent = fake.Sent();
    ASSERT_GT(delivered.load(), 0u) << "nothing was delivered while connected";
    EXPECT_EQ(sent.size(), delivered.load());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(sent[i] & 0xFF, 0x90u) << "at " << i;
        ASSERT_EQ(sent[i] >> 8, i) << "lost, out of order or repeated at " << i;
    }
    fake.SetLogging(true);
}

}  // namespace
