// A player of one numbered message a cycle that notes the frame time of the
// cycle each number went out in, and the judgement of what a link carried
// of them: on PipeWire a late client loses what it had not read yet, for
// itself and what it feeds, so each link is judged against its own clients'
// late cycles.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "peer_client.h"
#include "router_harness.h"

namespace e2e {

class NumberedPlayer {
public:
    static constexpr std::uint32_t kNumbers = 1u << 18;  // what Numbered can tell apart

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

// Where a link may have lost messages: on PipeWire, the frame spans around
// every cycle the clients marked late. On jackd none: the tests start it
// synchronous, and it waits for a late client instead of dropping what the
// client has not read.
std::vector<DisturbedSpan> DisturbedAround(std::initializer_list<const testjack::PeerClient*> clients);

// The numbers of the messages a sink got, in arrival order.
std::vector<std::uint32_t> NumbersOf(const testjack::RecordingSink& sink);
// The numbers of `numbers` (as messages arrived) within `span`, in order.
std::vector<std::uint32_t> NumbersWithin(const std::vector<std::uint32_t>& numbers, NumberSpan span);

// "" when `arrived` (what a link carried of `due`, in arrival order) holds
// each number of `due` once and in order, less only numbers played within
// `disturbed`, which are added to `missed`; else what is wrong, with the
// late cycles the link's `clients` noted near it, on any server.
std::string JudgeLink(const std::vector<std::uint32_t>& arrived, NumberSpan due, const NumberedPlayer& player,
                      const std::vector<DisturbedSpan>& disturbed, std::size_t& missed,
                      std::initializer_list<const testjack::PeerClient*> clients);

// Whether any number of `due` was played within `disturbed`.
bool TouchesAny(NumberSpan due, const NumberedPlayer& player, const std::vector<DisturbedSpan>& disturbed);

}  // namespace e2e
