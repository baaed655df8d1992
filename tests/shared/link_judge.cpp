/*
 * Judges a link in one walk over the arrivals, keeping an index into the sent list of the next
 * number due. Each arrival is looked up by number; numbers skipped on the way to it, and those
 * left at the end, must have been sent within a disturbed span. The first fault ends the walk. The
 * other functions build the judge's inputs from plain numbers or packed messages, and compare the
 * excuses of two links.
 */
#include "link_judge.h"

#include <algorithm>

#include "numbered_messages.h"

namespace linkjudge {

namespace {

bool Within(std::uint32_t frame, const DisturbedSpan& span)
{
    return frame >= span.from && frame <= span.to;
}

// Empty when the cycle is unknown, so the fault text reads whole with or without it.
std::string Where(const Arrived& arrived)
{
    return arrived.cycle ? " in the cycle at frame " + std::to_string(*arrived.cycle) : "";
}

}  // namespace

Verdict Judge(const std::vector<Sent>& sent, const std::vector<Arrived>& arrived,
              const std::vector<DisturbedSpan>& disturbed)
{
    Verdict verdict;
    // The verdict returned keeps the excuses counted before the fault.
    const auto fault = [&](std::int64_t number, const std::string& text) {
        verdict.number = number;
        verdict.fault = text;
        return verdict;
    };
    // The binary search below needs rising numbers, and equal ones would leave a number without a
    // single place in the list. Both are rejected here.
    for (std::size_t i = 1; i < sent.size(); ++i)
        if (sent[i].number <= sent[i - 1].number) return fault(sent[i].number, "sent out of order: the test is wrong");

    // A missing message is let pass only where the server may have lost it.
    const auto excused = [&](const Sent& s) {
        // Asking also counts: each call that finds a span adds one to the verdict, so a missing
        // message must be asked about only once. Overlapping spans still count it once.
        const bool near = std::any_of(disturbed.begin(), disturbed.end(),
                                      [&](const DisturbedSpan& span) { return Within(s.frame, span); });
        verdict.excused += near;
        return near;
    };
    const auto missingText = [](const Sent& s) {
        return "number " + std::to_string(s.number) + " is missing (sent in the cycle at frame " +
               std::to_string(s.frame) + ")";
    };
    // Everything before this index has either arrived or been excused.
    std::size_t next = 0;  // the index in `sent` of the next number due
    for (std::size_t i = 0; i < arrived.size(); ++i) {
        const Arrived& a = arrived[i];
        // Tested before the search, which would otherwise report -1 as a number never sent.
        if (a.number < 0)
            return fault(-1, "arrival " + std::to_string(i) + " is no numbered message" + Where(a));
        const auto at = std::lower_bound(sent.begin(), sent.end(), a.number,
                                         [](const Sent& s, std::int64_t n) { return s.number < n; });
        // The search gives the first number not below the one wanted, so a number in a gap of the
        // sent list lands on its neighbour and must be compared.
        if (at == sent.end() || at->number != a.number)
            return fault(a.number, "number " + std::to_string(a.number) + " arrived" + Where(a) + ", never sent on this link");
        const auto index = static_cast<std::size_t>(at - sent.begin());
        // This also catches a message that turns up after it was excused: with 0 1 3 2 and number
        // 2 excused, the arrival of 3 moves the index to 4, and 2 is then late.
        if (index < next)
            return fault(a.number, "number " + std::to_string(a.number) + " came twice or out of order" + Where(a));
        for (; next < index; ++next)
            if (!excused(sent[next])) return fault(sent[next].number, missingText(sent[next]));
        next = index + 1;
    }
    // With no arrivals at all this starts at the first number sent.
    for (; next < sent.size(); ++next)
        if (!excused(sent[next])) return fault(sent[next].number, missingText(sent[next]));
    return verdict;
}

// The sum of first and count must fit in 32 bits, or the loop adds nothing.
std::vector<Sent> SentInTurn(std::uint32_t first, std::uint32_t count)
{
    std::vector<Sent> sent;
    for (std::uint32_t n = first; n < first + count; ++n) sent.push_back({n, 0});
    return sent;
}

std::vector<Arrived> ArrivedPacked(const std::vector<std::uint32_t>& packed)
{
    std::vector<Arrived> arrived;
    // A message that is not a numbered one decodes to -1 and keeps its place, so the judge can
    // name its position.
    for (const std::uint32_t message : packed) arrived.push_back({numbered::DecodePacked(message), std::nullopt});
    return arrived;
}

// Messages and spans are limited separately, and the text may name both. Half the control is
// rounded down: a control of 5 messages and a margin of 2 allow 5 + 2 + 2 = 9.
std::string ExcusedBeyondControl(const Excused& router, const Excused& control, const Excused& margin)
{
    std::string wrong;
    if (router.messages > control.messages + control.messages / 2 + margin.messages)
        wrong += "the router's link was excused " + std::to_string(router.messages) + " missing messages, the control " +
                 std::to_string(control.messages) + "; ";
    if (router.spans > control.spans + control.spans / 2 + margin.spans)
        wrong += "the router's link was excused " + std::to_string(router.spans) + " spans, the control " +
                 std::to_string(control.spans) + "; ";
    return wrong;
}

}  // namespace linkjudge
