#include "numbered_link.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

namespace e2e {

namespace {

bool PlayedWithin(std::uint32_t n, const NumberedPlayer& player, const std::vector<DisturbedSpan>& disturbed)
{
    const std::uint32_t frame = player.FrameOf(n);
    return std::any_of(disturbed.begin(), disturbed.end(),
                       [&](const DisturbedSpan& span) { return frame >= span.from && frame <= span.to; });
}

// Where number `n` was played, and every late cycle the clients noted
// within eight cycles of it: a failure says whether the server ran a
// client of the link late there, on jackd too.
std::string AroundPlayed(std::uint32_t n, const NumberedPlayer& player,
                         std::initializer_list<const testjack::PeerClient*> clients)
{
    constexpr std::int64_t kNear = 8 * 256;
    const std::uint32_t frame = player.FrameOf(n);
    std::string text = "; played in the cycle at frame " + std::to_string(frame) + ", late near it:";
    bool any = false;
    for (const testjack::PeerClient* client : clients)
        for (const testjack::PeerClient::LateCycle& late : client->LateCycles()) {
            const auto distance = static_cast<std::int32_t>(late.due - frame);  // frame times wrap
            if (distance < -kNear || distance > kNear) continue;
            text += " " + client->PortName() + " due " + std::to_string(late.due) + " began " +
                    std::to_string(late.began);
            any = true;
        }
    return any ? text : text + " none";
}

}  // namespace

bool NumberedPlayer::Open(const std::string& name)
{
    return client_.Open(name, true, [this](void* buffer, jack_nframes_t) {
        jack_midi_clear_buffer(buffer);
        if (!playing_.load()) return;
        const std::uint32_t next = played_.load(std::memory_order_relaxed);
        if (next >= kNumbers) return;
        playedAt_[next] = jack_last_frame_time(client_.Jack());
        if (testjack::WritePacked(buffer, testjack::Numbered(next))) played_.store(next + 1);
    });
}

std::uint32_t NumberedPlayer::FrameOf(std::uint32_t n) const
{
    // The count is stored after the frame: loading it first makes the frames
    // of every number below it visible here, whatever path the number took
    // to reach the caller (a sink's cycle, woken by the server).
    (void)played_.load(std::memory_order_acquire);
    return playedAt_[n];
}

std::vector<DisturbedSpan> DisturbedAround(std::initializer_list<const testjack::PeerClient*> clients)
{
    std::vector<DisturbedSpan> spans;
    if (testjack::TestServerKind() != testjack::ServerKind::PipeWire) return spans;
    for (const testjack::PeerClient* client : clients)
        for (const testjack::PeerClient::LateCycle& late : client->LateCycles())
            spans.push_back(DisturbedSpanAround(late.due, late.began));
    return spans;
}

std::vector<std::uint32_t> NumbersOf(const testjack::RecordingSink& sink)
{
    std::vector<std::uint32_t> numbers;
    for (const std::uint32_t packed : sink.Received()) numbers.push_back(testjack::NumberOf(packed));
    return numbers;
}

std::vector<std::uint32_t> NumbersWithin(const std::vector<std::uint32_t>& numbers, NumberSpan span)
{
    std::vector<std::uint32_t> part;
    std::copy_if(numbers.begin(), numbers.end(), std::back_inserter(part),
                 [&](std::uint32_t n) { return n >= span.first && n <= span.last; });
    return part;
}

std::string JudgeLink(const std::vector<std::uint32_t>& arrived, NumberSpan due, const NumberedPlayer& player,
                      const std::vector<DisturbedSpan>& disturbed, std::size_t& missed,
                      std::initializer_list<const testjack::PeerClient*> clients)
{
    std::size_t at = 0;
    for (std::uint32_t n = due.first; n <= due.last; ++n) {
        if (at < arrived.size() && arrived[at] == n) {
            ++at;
            continue;
        }
        if (!PlayedWithin(n, player, disturbed))
            return "number " + std::to_string(n) + " is missing" + AroundPlayed(n, player, clients);
        ++missed;
    }
    if (at < arrived.size())
        return "number " + std::to_string(arrived[at]) + " came twice or out of order" +
               AroundPlayed(arrived[at], player, clients);
    return "";
}

bool TouchesAny(NumberSpan due, const NumberedPlayer& player, const std::vector<DisturbedSpan>& disturbed)
{
    for (std::uint32_t n = due.first; n <= due.last; ++n)
        if (PlayedWithin(n, player, disturbed)) return true;
    return false;
}

}  // namespace e2e
