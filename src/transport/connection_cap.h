// The rules of the cap on connections, without sockets: what a connection
// is doing (its phase and the progress it has made in it) and which one is
// closed to make room for a new one when the service holds as many as it
// may. The one closed is the one making the least progress: one idle
// between requests first (the oldest), then one whose handshake, request or
// reply moves slower than the floor rate (the slowest); never one that
// waits for a card or a dialog, nor a stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "transport/server_limits.h"

namespace ordivex {

// What a connection is doing.
enum class Phase : unsigned char {
  handshake,  // its TLS handshake is under way
  queued,     // its TLS handshake waits for one under way to end, reading nothing
  reading,    // a request's header or body is arriving
  idle,       // waits for the first byte of a request, with the last one's buffer
  parked,     // the same without a buffer or a coroutine: a plain readability wait
  awaiting,   // its reply waits for a card or a dialog
  writing,    // a reply (or a stream's step) goes out
  streaming,  // a stream waits for its next step
  closing,    // its reply has gone; what its client still sends is drained
  ended,
};

// A connection as the cap sees it: its phase, since when, and the bytes
// moved in it (read, or taken by the client).
struct Standing {
  Phase phase = Phase::idle;
  std::chrono::steady_clock::time_point since{};
  std::size_t bytes = 0;
};

// How a connection may be closed to make room. Of two, the one that
// closesBefore the other goes first.
struct RoomClaim {
  enum Tier { idle = 0, slow = 1 } tier = idle;
  double bytesPerSecond = 0;  // slow: its rate over the phase
  std::chrono::steady_clock::time_point since{};
};

// Whether (and how) the connection may be closed to make room at `now`:
// idle, parked or closing; or a handshake (under way or queued), a request
// or a reply under way for at least limits.progressGrace that has moved
// fewer than limits.progressFloor bytes a second on average (a handshake
// counts as none: on the loopback interface it takes milliseconds). Nothing for a
// reply that waits, a stream, or what moves fast enough.
std::optional<RoomClaim> roomClaim(const Standing& s, std::chrono::steady_clock::time_point now,
                                   const ServerLimits& limits);

// Idle before slow; the oldest idle first; the slowest first, then the
// oldest.
bool closesBefore(const RoomClaim& a, const RoomClaim& b);

}  // namespace ordivex
