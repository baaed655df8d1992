#include "numbered_link.h"

#include <cstdint>
#include <string>

namespace e2e {

namespace {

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
        if (testjack::WritePacked(buffer, numbered::EncodePacked(next))) played_.store(next + 1);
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

std::int64_t LatestNumber(const testjack::RecordingSink& sink)
{
    return sink.Count() == 0 ? -1 : numbered::DecodePacked(sink.Latest());
}

std::vector<linkjudge::DisturbedSpan> DisturbedAround(std::initializer_list<const testjack::PeerClient*> clients)
{
    std::vector<linkjudge::DisturbedSpan> spans;
    if (testjack::TestServerKind() != testjack::ServerKind::PipeWire) return spans;
    for (const testjack::PeerClient* client : clients)
        for (const testjack::PeerClient::LateCycle& late : client->LateCycles())
            spans.push_back(DisturbedSpanAround(late.due, late.began));
    return spans;
}

linkjudge::Verdict JudgeLink(const std::vector<std::uint32_t>& received, NumberSpan due, const NumberedPlayer& player,
                             const std::vector<linkjudge::DisturbedSpan>& disturbed,
                             std::initializer_list<const testjack::PeerClient*> clients)
{
    if (due.last >= player.Played())
        return {"number " + std::to_string(due.last) + " was judged due, yet never played", due.last};
    std::vector<linkjudge::Sent> sent;
    for (std::uint32_t n = due.first; n <= due.last; ++n) sent.push_back({n, player.FrameOf(n)});
    // What the sink got outside the stretch is another stretch's; any other
    // message is wrong anywhere.
    std::vector<linkjudge::Arrived> arrived;
    for (const linkjudge::Arrived& message : linkjudge::ArrivedPacked(received))
        if (message.number < 0 || (message.number >= due.first && message.number <= due.last))
            arrived.push_back(message);
    linkjudge::Verdict verdict = linkjudge::Judge(sent, arrived, disturbed);
    if (!verdict.fault.empty() && verdict.number >= 0 && verdict.number < player.Played())
        verdict.fault += AroundPlayed(static_cast<std::uint32_t>(verdict.number), player, clients);
    return verdict;
}

void Tally(linkjudge::Excused& total, const linkjudge::Verdict& verdict)
{
    total.messages += verdict.excused;
    total.spans += verdict.excused != 0;
}

}  // namespace e2e
