#include <future>

#include "link_fixture.h"
#include "receive_notices.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class ForwardingTest : public LinkTest {
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        Connect();
        fake.ClearCalls();
    }
    void TearDown() override
    {
        // A test that holds a notice on screen must let the notice thread go.
        if (!released_) release_.set_value();
    }

    // Keeps each notice "on screen" until ReleaseNotices().
    void HoldNotices()
    {
        auto released = release_.get_future().share();
        fake.OnMessageBox([released](const fake::Notice&) { released.wait(); });
    }
    void ReleaseNotices()
    {
        released_ = true;
        release_.set_value();
    }

    std::promise<void> release_;
    bool released_ = false;
};

TEST_F(ForwardingTest, EveryShortMessageArrivesUnchangedAndInOrder)
{
    const std::vector<DWORD> messages = {
        0x00643C90,  // note on, channel 1
        0x00403C80,  // note off
        0x007F074F,  // controller change on channel 16 (0xB0 | 15 would be 0xBF; any status passes)
        0x00077BB0,  // controller 123
        0x000005C0,  // program change
        0x00402DE3,  // pitch bend
        0x000000F8,  // clock
        0x000000FA,  // start
        0x001234F2,  // song position
        0x000000FF,  // reset
        0xDEAD0090,  // bits above the message are not looked at
    };
    for (std::size_t i = 0; i < messages.size(); ++i)
        ASSERT_TRUE(fake.Deliver(MIM_DATA, messages[i], /*time stamp*/ 1000 + i));

    EXPECT_THAT(fake.Sent(), ElementsAreArray(messages));
    EXPECT_TRUE(fake.Notices().empty());
}

TEST_F(ForwardingTest, WithNoOutputOpenMessagesAreDroppedQuietly)
{
    fake.Script("midiOutOpen", {MMSYSERR_ALLOCATED});
    RunDisconnectSequence();
    Connect();  // output fails, input opens
    fake.ClearCalls();
    const auto noticesBefore = fake.Notices().size();

    fake.Deliver(MIM_DATA, 0x00643C90);

    EXPECT_THAT(fake.Calls(), ElementsAre("midiOutShortMsg(0, 0x643c90) = 5"));
    EXPECT_TRUE(fake.Sent().empty());
    EXPECT_EQ(fake.Notices().size(), noticesBefore);
}

TEST_F(ForwardingTest, OtherEventsAreIgnored)
{
    for (UINT kind : std::initializer_list<UINT>{MIM_OPEN, MIM_CLOSE, MIM_LONGDATA, 967u, 968u, 969u, 970u, 971u, 0u, 973u, 0xFFFFFFFFu})
        fake.Deliver(kind, 0x00643C90);

    EXPECT_TRUE(fake.Calls().empty());
    EXPECT_FALSE(fake.WaitForNotices(1, std::chrono::milliseconds(100)));
}

TEST_F(ForwardingTest, ReceiveErrorsAreShownInOrderFromAnotherThread)
{
    fake.Deliver(MIM_ERROR, 0);
    fake.Deliver(MIM_LONGERROR, 0);
    fake.Deliver(MIM_MOREDATA, 0x00643C90);  // reported, not forwarded

    ASSERT_TRUE(fake.WaitForNotices(3));
    const auto notices = fake.Notices();
    EXPECT_EQ(notices[0].text, "There was an error recieving a short MIDI message/note.");
    EXPECT_EQ(notices[1].text, "There was an error recieving a long MIDI message/sysex.");
    EXPECT_EQ(notices[2].text, "There was more data than what could be processed by callback.");
    for (const auto& notice : notices) {
        EXPECT_EQ(notice.title, "Error receiving MIDI.");
        EXPECT_EQ(notice.type, MB_ICONWARNING | MB_OK);
        EXPECT_EQ(notice.owner, nullptr);
        EXPECT_NE(notice.thread, std::this_thread::get_id());
    }
    EXPECT_TRUE(fake.Sent().empty());
}

TEST_F(ForwardingTest, ForwardingGoesOnWhileANoticeIsOpen)
{
    HoldNotices();
    fake.Deliver(MIM_ERROR, 0);
    ASSERT_TRUE(fake.WaitForNotices(1));

    for (DWORD note = 0; note < 100; ++note) fake.Deliver(MIM_DATA, 0x00400090 | (note << 8));

    EXPECT_EQ(fake.SentCount(), 100u);
    ReleaseNotices();
}

// Nobody answers the first notice while errors keep coming: the queue keeps
// a bounded number, counts the rest, and forwarding never stalls.
TEST_F(ForwardingTest, AFloodOfErrorsIsBoundedAndDoesNotStopForwarding)
{
    HoldNotices();
    fake.Deliver(MIM_ERROR, 0);
    ASSERT_TRUE(fake.WaitForNotices(1));
    const std::uint32_t droppedBefore = ReceiveNoticesDropped();

    constexpr unsigned kFlood = 10000;
    for (unsigned i = 0; i < kFlood; ++i) {
        fake.Deliver(i % 2 ? MIM_LONGERROR : MIM_ERROR, 0);
        fake.Deliver(MIM_DATA, 0x00400090);
    }

    EXPECT_EQ(fake.SentCount(), kFlood);
    EXPECT_EQ(ReceiveNoticesDropped() - droppedBefore, kFlood - kReceiveNoticeCapacity);
    ReleaseNotices();
    ASSERT_TRUE(fake.WaitForNotices(1 + kReceiveNoticeCapacity));
    // The kept ones are the first ones, in order.
    const auto notices = fake.Notices();
    EXPECT_EQ(notices.size(), 1 + kReceiveNoticeCapacity);
    EXPECT_EQ(notices[1].text, "There was an error recieving a short MIDI message/note.");
    EXPECT_EQ(notices[2].text, "There was an error recieving a long MIDI message/sysex.");
}

}  // namespace
