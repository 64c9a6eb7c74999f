// The port of this user's service. A computer with several sessions (a
// terminal server, fast user switching, two graphical logins) has a service
// per user, and each needs a port of its own on the shared loopback
// interface: the first of the range 8788 to 8797 that no other user's
// program holds, the one remembered from the last start first. On a
// computer with one user that is 8788, as ever.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ordivex {

inline constexpr std::uint16_t kFirstPort = 8788;
inline constexpr std::uint16_t kLastPort = 8797;

constexpr bool inPortRange(std::int64_t port) { return port >= kFirstPort && port <= kLastPort; }

// What a port of the range is to this user now.
struct PortState {
  enum class Kind {
    free,    // nothing listens there
    taken,   // this user's program listens there, or one the system will not name
    others,  // another user's program listens there; `holder` names that user
  };
  Kind kind = Kind::free;
  std::string holder;
};

struct PortChoice {
  std::uint16_t port = kFirstPort;
  // The ports looked at before it that other users' programs hold, with
  // their holders, in the order they were looked at.
  std::vector<std::pair<std::uint16_t, std::string>> othersBefore;
};

// The remembered port when it is in the range, then 8788 to 8797 in order:
// the first that is free, or taken by this user (listening there then fails
// as on a computer of one user: the service already runs). When other users
// hold every one, the first looked at, whose listening then fails.
PortChoice choosePort(std::optional<std::int64_t> remembered,
                      const std::function<PortState(std::uint16_t)>& probe);

// The system's answer for a port: free when a socket can be bound to
// 127.0.0.1 there, else who listens there (peer_owner.h).
PortState probePort(std::uint16_t port);

}  // namespace ordivex
