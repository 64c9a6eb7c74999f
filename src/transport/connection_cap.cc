/*
 * Judges a connection from its phase, the age of that phase and its byte count alone, and orders
 * the resulting claims. Callers scan their connections with roomClaim and keep the best by
 * closesBefore.
 */
#include "transport/connection_cap.h"

namespace ordivex {

std::optional<RoomClaim> roomClaim(const Standing& s, std::chrono::steady_clock::time_point now,
                                   const ServerLimits& limits) {
  switch (s.phase) {
    case Phase::idle:
    case Phase::parked:
    case Phase::closing:
      return RoomClaim{RoomClaim::idle, 0, s.since};
    case Phase::handshake:
    case Phase::queued:
    case Phase::reading:
    case Phase::writing:
      break;
    case Phase::awaiting:
    case Phase::streaming:
    case Phase::ended:
      return std::nullopt;
  }
  const auto elapsed = now - s.since;
  // With a positive grace, returning here also keeps the divisor below above zero.
  if (elapsed < limits.progressGrace) return std::nullopt;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const bool handshake = s.phase == Phase::handshake || s.phase == Phase::queued;
  const double rate = handshake ? 0 : static_cast<double>(s.bytes) / seconds;
  // A rate is never negative, so a floor of 0 lets everything under way stay.
  if (rate >= static_cast<double>(limits.progressFloor)) return std::nullopt;
  return RoomClaim{RoomClaim::slow, rate, s.since};
}

bool closesBefore(const RoomClaim& a, const RoomClaim& b) {
  if (a.tier != b.tier) return a.tier < b.tier;
  if (a.tier == RoomClaim::slow && a.bytesPerSecond != b.bytesPerSecond) {
    return a.bytesPerSecond < b.bytesPerSecond;
  }
  return a.since < b.since;
}

}  // namespace ordivex
