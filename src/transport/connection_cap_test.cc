/*
 * Checks roomClaim and closesBefore on made-up standings, without sockets or sleeping: ages are
 * offsets from a single time handed in as now. The first test runs one table of phases twice, with
 * a floor and without. The second repeats the scan an event loop makes over its connections and
 * checks which name wins.
 */
#include "transport/connection_cap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace ordivex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The grace is fixed at 1 s, which the ages in the tables are chosen around; only the floor
// varies.
ServerLimits withFloor(std::size_t bytesPerSecond) {
  ServerLimits limits;
  limits.progressFloor = bytesPerSecond;
  limits.progressGrace = 1s;
  return limits;
}

// Which phases may be closed to make room, and when.
TEST(ConnectionCapTest, OnlyIdleOrSlowConnectionsMayBeClosed) {
  // Read once, so ages are exact: the 999 ms row stays 1 ms inside the grace however slowly the
  // test runs.
  const auto now = Clock::now();
  const ServerLimits limits = withFloor(1024);
  // The floor rows sit on either side of the limit: 10240 bytes in 10 s is exactly 1024 a second
  // and is kept, while one byte fewer gives 1023.9 and a slow claim.
  const struct {
    const char* what;
    Standing standing;
    std::optional<RoomClaim::Tier> tier;  // none: never closed
  } cases[] = {
      {"idle with its buffer", {Phase::idle, now, 0}, RoomClaim::idle},
      {"idle, just now", {Phase::parked, now, 0}, RoomClaim::idle},
      {"draining after its reply", {Phase::closing, now - 5s, 100}, RoomClaim::idle},
      {"waiting for a card", {Phase::awaiting, now - 60s, 0}, std::nullopt},
      {"a stream between events", {Phase::streaming, now - 600s, 0}, std::nullopt},
      {"ended", {Phase::ended, now - 60s, 0}, std::nullopt},
      {"a header within its grace", {Phase::reading, now - 999ms, 0}, std::nullopt},
      {"a header at a byte a second", {Phase::reading, now - 10s, 10}, RoomClaim::slow},
      {"a body at the floor", {Phase::reading, now - 10s, 10 * 1024}, std::nullopt},
      {"a body just under it", {Phase::reading, now - 10s, 10 * 1024 - 1}, RoomClaim::slow},
      {"a handshake within its grace", {Phase::handshake, now - 500ms, 0}, std::nullopt},
      {"a handshake past it", {Phase::handshake, now - 2s, 0}, RoomClaim::slow},
      {"a handshake queued within its grace", {Phase::queued, now - 500ms, 0}, std::nullopt},
      {"a handshake queued past it", {Phase::queued, now - 2s, 0}, RoomClaim::slow},
      {"a reply the client takes", {Phase::writing, now - 3s, 1 << 20}, std::nullopt},
      {"a reply the client never takes", {Phase::writing, now - 3s, 0}, RoomClaim::slow},
  };
  for (const auto& c : cases) {
    const std::optional<RoomClaim> claim = roomClaim(c.standing, now, limits);
    // A mismatch ends the test here, so c.tier surely holds a value when it is dereferenced below.
    ASSERT_EQ(claim.has_value(), c.tier.has_value()) << c.what;
    if (claim) {
      EXPECT_EQ(claim->tier, *c.tier) << c.what;
    }
  }
  // Without a floor nothing under way is too slow: only idle ones go.
  for (const auto& c : cases) {
    const std::optional<RoomClaim> claim = roomClaim(c.standing, now, withFloor(0));
    // An empty tier compares unequal to idle, so the rows marked slow and those marked never
    // closed must both give no claim now.
    EXPECT_EQ(claim.has_value(), c.tier == RoomClaim::idle) << c.what << ", no floor";
  }
}

// Of many, the one closed first: idle before slow, the oldest idle, the
// slowest under way.
TEST(ConnectionCapTest, TheLeastProgressGoesFirst) {
  const auto now = Clock::now();
  const ServerLimits limits = withFloor(1024);
  struct Named {
    std::string name;
    Standing standing;
  };
  // On a tie the earlier entry stays, as closesBefore is strict. Each list below that has a winner
  // puts it after another candidate, so position alone cannot pass.
  const auto firstToClose = [&](const std::vector<Named>& all) {
    std::string first = "none";
    std::optional<RoomClaim> best;
    for (const Named& n : all) {
      const std::optional<RoomClaim> its = roomClaim(n.standing, now, limits);
      if (its && (!best || closesBefore(*its, *best))) {
        best = its;
        first = n.name;
      }
    }
    return first;
  };
  const Named idleOld{"idle old", {Phase::parked, now - 50s, 0}};
  const Named idleNew{"idle new", {Phase::idle, now - 1s, 0}};
  const Named slowest{"slowest", {Phase::reading, now - 40s, 40}};  // 1 B/s
  const Named slower{"slower", {Phase::reading, now - 20s, 200}};   // 10 B/s
  const Named handshake{"handshake", {Phase::handshake, now - 2s, 0}};
  const Named card{"card", {Phase::awaiting, now - 100s, 0}};
  const Named stream{"stream", {Phase::streaming, now - 100s, 0}};
  // The slow one leads until idle new beats it by tier; card has no claim, and idle old then wins
  // with 50 s against 1 s.
  EXPECT_EQ(firstToClose({slowest, idleNew, card, idleOld, stream}), "idle old");
  EXPECT_EQ(firstToClose({slowest, idleNew, card}), "idle new");
  EXPECT_EQ(firstToClose({slower, slowest, card}), "slowest");
  // The handshake counts as 0 B/s, so it beats 10 B/s and the later 1 B/s does not replace it.
  EXPECT_EQ(firstToClose({slower, handshake, slowest}), "handshake");
  EXPECT_EQ(firstToClose({card, stream}), "none");
  // Two as slow as each other: the older goes.
  const Named older{"older", {Phase::handshake, now - 9s, 0}};
  // Both rates are 0, so the start time decides: 9 s ago comes before 2 s ago.
  EXPECT_EQ(firstToClose({handshake, older}), "older");
}

}  // namespace
}  // namespace ordivex
