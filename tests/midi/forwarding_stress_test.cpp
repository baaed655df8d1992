// Forwarding on the MIDI thread while the window thread connects and
// disconnects as fast as it can. Run under ThreadSanitizer in CI: the only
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

    for (int round = 0; round < 2000; ++round) {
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
    // Whatever got through arrived unchanged and in order.
    const auto sent = fake.Sent();
    EXPECT_LE(sent.size(), delivered.load());
    for (std::size_t i = 1; i < sent.size(); ++i) {
        ASSERT_EQ(sent[i] & 0xFF, 0x90u);
        ASSERT_GT(sent[i] >> 8, sent[i - 1] >> 8) << "out of order or repeated at " << i;
    }
    fake.SetLogging(true);
}

}  // namespace
