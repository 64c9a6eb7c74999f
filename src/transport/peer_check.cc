/*
 * Turns an accepted socket's two ends into SocketEnd values, asks peerOwner who holds the far end,
 * and leaves the socket open only for Kind::self.
 */
#include "transport/peer_check.h"

#include <algorithm>

#include "base/log.h"
#include "base/log_throttle.h"
#include "transport/transport_texts.h"

namespace ordivex {

SocketEnd socketEnd(const boost::asio::ip::tcp::endpoint& e) {
  SocketEnd end;
  end.port = e.port();
  end.v6 = e.address().is_v6();
  if (end.v6) {
    end.address = e.address().to_v6().to_bytes();
  } else {
    const auto b = e.address().to_v4().to_bytes();
    std::copy(b.begin(), b.end(), end.address.begin());
  }
  return end;
}

bool admitPeer(boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  const auto local = socket.local_endpoint(ec);
  // The far end is asked for only when the near one was read: a second successful call would clear
  // ec and hide the first failure.
  const auto remote = ec ? decltype(local)() : socket.remote_endpoint(ec);
  // A peer that has already reset the connection has no address left.
  const SocketOwner owner = ec ? SocketOwner{SocketOwner::Kind::none, {}}
                               : peerOwner(socketEnd(local), socketEnd(remote));
  if (owner.kind == SocketOwner::Kind::self) return true;
  // Two gates, so that a burst of one refusal cannot use up the other's log line.
  static OncePerSecond otherGate;
  static OncePerSecond unknownGate;
  if (owner.kind == SocketOwner::Kind::other && otherGate.allow()) {
    logLine(otherUserRefusedLine(owner.id.empty() ? "?" : owner.id));
  } else if (owner.kind == SocketOwner::Kind::unknown && unknownGate.allow()) {
    logLine(kUnknownPeerRefused);
  }
  socket.close(ec);
  return false;
}

}  // namespace ordivex
