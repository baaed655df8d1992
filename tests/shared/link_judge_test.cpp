// The link judge against links whose faults are known: each kind of fault
// is found, and only a missing message sent within a disturbed span is let
// pass.
#include <gtest/gtest.h>

#include "link_judge.h"
#include "numbered_messages.h"

namespace {

using linkjudge::Arrived;
using linkjudge::DisturbedSpan;
using linkjudge::Sent;

// Numbers 0 to 5, one per cycle of 100 frames from frame 1000.
std::vector<Sent> SixSent()
{
    std::vector<Sent> sent;
    for (std::uint32_t n = 0; n < 6; ++n) sent.push_back({n, 1000 + 100 * n});
    return sent;
}

// Arrivals without a cycle, so the expected fault texts below end without naming one.
std::vector<Arrived> Numbers(std::initializer_list<std::int64_t> numbers)
{
    std::vector<Arrived> arrived;
    for (const std::int64_t n : numbers) arrived.push_back({n, std::nullopt});
    return arrived;
}

TEST(LinkJudge, FindsEachFaultAndExcusesOnlyWhatWasSentNearADisturbance)
{
    // Number 2 went out at frame 1200; its neighbours at 1100 and 1300 fall outside the span.
    const std::vector<DisturbedSpan> aroundTwo = {{1150, 1250}};  // holds number 2 only
    // Each case gives the arrivals and spans, then the exact fault text, the number at fault and
    // the excuses counted. Two swapped messages show how the spans change the verdict. For 0 2 1,
    // the arrival of 2 finds 1 missing and unexcused, so 1 is the fault. For 0 1 3 2 with number 2
    // in the span, the arrival of 3 excuses it, and its later arrival is then out of order: a
    // fault with one excuse already counted.
    const struct {
        const char* what;
        std::vector<Arrived> arrived;
        std::vector<DisturbedSpan> disturbed;
        std::string fault;
        std::int64_t number;
        std::size_t excused;
    } cases[] = {
        {"all, once, in order", Numbers({0, 1, 2, 3, 4, 5}), {}, "", -1, 0},
        {"one missing", Numbers({0, 1, 3, 4, 5}), {}, "number 2 is missing (sent in the cycle at frame 1200)", 2, 0},
        {"one missing near a disturbance", Numbers({0, 1, 3, 4, 5}), aroundTwo, "", -1, 1},
        {"another missing beside the disturbance", Numbers({0, 1, 2, 4, 5}), aroundTwo,
         "number 3 is missing (sent in the cycle at frame 1300)", 3, 0},
        {"the last missing", Numbers({0, 1, 2, 3, 4}), {}, "number 5 is missing (sent in the cycle at frame 1500)", 5, 0},
        {"nothing", Numbers({}), {}, "number 0 is missing (sent in the cycle at frame 1000)", 0, 0},
        {"one twice", Numbers({0, 1, 2, 2, 3, 4, 5}), {}, "number 2 came twice or out of order", 2, 0},
        {"one twice near a disturbance", Numbers({0, 1, 2, 2, 3, 4, 5}), aroundTwo,
         "number 2 came twice or out of order", 2, 0},
        {"two swapped", Numbers({0, 2, 1, 3, 4, 5}), {}, "number 1 is missing (sent in the cycle at frame 1100)", 1, 0},
        {"two swapped, the first near a disturbance", Numbers({0, 1, 3, 2, 4, 5}), aroundTwo,
         "number 2 came twice or out of order", 2, 1},
        {"one beyond what was sent", Numbers({0, 1, 2, 3, 4, 5, 6}), {}, "number 6 arrived, never sent on this link", 6, 0},
        {"another message", Numbers({0, 1, -1, 2, 3, 4, 5}), {}, "arrival 2 is no numbered message", -1, 0},
    };
    // Every case is judged against the same six sent messages, and a failed check prints the
    // case's description.
    for (const auto& c : cases) {
        const linkjudge::Verdict verdict = linkjudge::Judge(SixSent(), c.arrived, c.disturbed);
        EXPECT_EQ(verdict.fault, c.fault) << c.what;
        EXPECT_EQ(verdict.number, c.number) << c.what;
        EXPECT_EQ(verdict.excused, c.excused) << c.what;
    }
}

TEST(LinkJudge, ReadsPackedMessagesWithTheOneEncoding)
{
    // The last value is a note on, 90 3C 40: winmm packs the status byte lowest, then the two data
    // bytes.
    const std::vector<std::uint32_t> packed = {numbered::EncodePacked(7), numbered::EncodePacked(8), 0x00403C90};
    const std::vector<Arrived> arrived = linkjudge::ArrivedPacked(packed);
    // Fatal, because the arrivals are indexed below.
    ASSERT_EQ(arrived.size(), 3u);
    EXPECT_EQ(arrived[0].number, 7);
    EXPECT_EQ(arrived[1].number, 8);
    EXPECT_EQ(arrived[2].number, -1) << "a note is never a number";
    // Both helpers must agree for this to pass: the numbers 7 and 8 decoded from packed messages
    // are matched with the two numbers listed as sent from 7 on.
    EXPECT_EQ(linkjudge::Judge(linkjudge::SentInTurn(7, 2), {arrived[0], arrived[1]}, {}).fault, "");
}

TEST(LinkJudge, TheRouterIsExcusedNoMoreThanItsControlAndAMargin)
{
    // These allow 10 + 5 + 2 = 17 messages and 4 + 2 + 1 = 7 spans.
    const linkjudge::Excused control{10, 4}, margin{2, 1};
    // Exactly at both limits still passes.
    EXPECT_EQ(linkjudge::ExcusedBeyondControl({17, 7}, control, margin), "");
    // One message beyond its limit is enough, though the spans are still within theirs.
    EXPECT_NE(linkjudge::ExcusedBeyondControl({18, 7}, control, margin), "");
    // The same for one span too many while the messages stay at their limit, so neither count can
    // make up for the other.
    EXPECT_NE(linkjudge::ExcusedBeyondControl({17, 8}, control, margin), "");
}

}  // namespace
