// The check every accepted connection passes before a byte of it is read:
// its peer must be a program of the service's own user.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "transport/peer_owner.h"

namespace ordivex {

// An Asio endpoint as the lookups take it.
SocketEnd socketEnd(const boost::asio::ip::tcp::endpoint& e);

// True when the connection's peer is this user's program. Otherwise the
// socket is closed at once and false returned: another user's connection
// with one log line naming that user (one a second at most), one whose
// owner the system will not tell with another, one whose program has
// already closed it without a word.
bool admitPeer(boost::asio::ip::tcp::socket& socket);

}  // namespace ordivex
