// A player of one numbered message a cycle that notes the frame time of the
// cycle each number went out in, and what a sink in the test process got
// of them, put to the link judge: on PipeWire a late client loses what it
// had not read yet, for itself and what it feeds, so each link is judged
// against its own clients' late cycles.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "link_judge.h"
#include "numbered_messages.h"
#include "peer_client.h"
#include "router_harness.h"

namespace e2e {

class NumberedPlayer {
public:
    static constexpr std::uint32_t kNumbers = 1u << 18;
    static_assert(kNumbers <= numbered::kSpace);

    // Opens client `name` with port "out"; the numbers go on from where the
    // last client left them.
    NumberedPlayer() = default;
    NumberedPlayer(const NumberedPlayer&) = delete;
    NumberedPlayer& operator=(const NumberedPlayer&) = delete;
    // The client stops before the storage its cycles write goes.
    ~NumberedPlayer() { client_.Close(); }

    bool Open(const std::string& name);
    void Close() { client_.Close(); }
    testjack::PeerClient& Client() { return client_; }
    const testjack::PeerClient& Client() const { return client_; }
    // While false, the player's cycles send nothing.
    void SetPlaying(bool playing) { playing_.store(playing); }
    // The number the next message will carry.
    std::uint32_t Played() const { return played_.load(); }
    // The frame time of the cycle number `n` (below Played()) went out in.
    std::uint32_t FrameOf(std::uint32_t n) const;

private:
    testjack::PeerClient client_;
    std::atomic<bool> playing_{true};
    std::atomic<std::uint32_t> played_{0};
    std::unique_ptr<std::uint32_t[]> playedAt_ = std::make_unique<std::uint32_t[]>(kNumbers);
};

// The numbers first to last, both included.
struct NumberSpan {
    std::uint32_t first;
    std::uint32_t last;
};

// The number of a sink's latest message: -1 before one arrived, or when it
// is no numbered message.
std::int64_t LatestNumber(const testjack::RecordingSink& sink);

// Where a link may have lost messages: on PipeWire, the frame spans around
// every cycle the clients marked late. On jackd none: the tests start it
// synchronous, and it waits for a late client instead of dropping what the
// client has not read.
std::vector<linkjudge::DisturbedSpan> DisturbedAround(std::initializer_list<const testjack::PeerClient*> clients);

// What a link carried of the numbers `due` (`received`: all its sink got,
// packed), judged: each once and in order, less only numbers played within
// `disturbed`, and no other message. A fault also names the late cycles
// the link's `clients` noted near it, on any server.
linkjudge::Verdict JudgeLink(const std::vector<std::uint32_t>& received, NumberSpan due, const NumberedPlayer& player,
                             const std::vector<linkjudge::DisturbedSpan>& disturbed,
                             std::initializer_list<const testjack::PeerClient*> clients);

// Adds what one stretch's judgement excused to a link's tally: its missing
// messages, and the stretch itself if the excuse was used there (a message
// went missing near a disturbed span). A stretch that only lay near one
// lost nothing: counting it would judge how often a link ran late, which
// a busy machine decides, not what it lost.
void Tally(linkjudge::Excused& total, const linkjudge::Verdict& verdict);

}  // namespace e2e
