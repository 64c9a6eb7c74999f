/*
 * Checks the owner lookups against real loopback sockets, and admitPeer on top of them. The tests
 * open a connection, ask who owns its far end or a listening port, and compare the Kind; where
 * admitPeer is called, they also check whether the socket stays open. Lookups come before
 * admitPeer, as a refusal closes the socket and leaves no endpoints to ask about.
 */
#include "transport/peer_owner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "testing/socket_pair.h"
#include "transport/peer_check.h"

namespace ordivex {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

SocketOwner ownerOfAccepted(const tcp::socket& accepted) {
  return peerOwner(socketEnd(accepted.local_endpoint()), socketEnd(accepted.remote_endpoint()));
}

template <class Pred>
bool eventually(Pred pred) {
  // The deadline is looked at only after a failed try, so pred runs at least once and a condition
  // already met costs no sleep.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(PeerOwnerTest, ThisProcessesConnectionAndListenerAreThisUsers) {
  testing::SocketPair pair;
  EXPECT_EQ(ownerOfAccepted(pair.server).kind, SocketOwner::Kind::self);
  EXPECT_EQ(listenerOwner(pair.acceptor.local_endpoint().port()).kind, SocketOwner::Kind::self);
  EXPECT_TRUE(admitPeer(pair.server));
  EXPECT_TRUE(pair.server.is_open());
}

TEST(PeerOwnerTest, OverIpv6LoopbackToo) {
  asio::io_context io;
  boost::system::error_code ec;
  tcp::acceptor acceptor(io);
  acceptor.open(tcp::v6(), ec);
  // A failed open skips the bind and keeps its error, so the one check below covers both steps.
  // Port 0 lets the system choose a free port.
  if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v6::loopback(), 0), ec);
  if (ec) GTEST_SKIP() << "no IPv6 loopback here";
  acceptor.listen();
  tcp::socket client(io), server(io);
  client.connect(acceptor.local_endpoint());
  acceptor.accept(server);
  EXPECT_EQ(ownerOfAccepted(server).kind, SocketOwner::Kind::self);
}

TEST(PeerOwnerTest, APortNobodyListensOnHasNoOwner) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto port = acceptor.local_endpoint().port();
  acceptor.close();
  EXPECT_EQ(listenerOwner(port).kind, SocketOwner::Kind::none);
}

#ifndef _WIN32
// A connection whose program has closed it is no one's any more: nothing
// would read a reply.
TEST(PeerOwnerTest, APeerClosedByItsProgramIsGone) {
  testing::SocketPair pair;
  asio::write(pair.client, asio::buffer("GET /health HTTP/1.1\r\n\r\n", 24));
  pair.client.close();
  // The lookup is repeated until it says none; only then is admitPeer called, so its refusal is
  // tested on a peer already gone.
  EXPECT_TRUE(
      eventually([&] { return ownerOfAccepted(pair.server).kind == SocketOwner::Kind::none; }));
  EXPECT_FALSE(admitPeer(pair.server));
  EXPECT_FALSE(pair.server.is_open());
}

// Another user's program: a child that becomes uid 65534 and connects.
TEST(PeerOwnerTest, AnotherUsersConnectionAndListenerAreNamedByUid) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto port = acceptor.local_endpoint().port();
  int ready[2], looked[2];  // child to parent, parent to child
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(looked), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once setuid has given up root, setgid would be denied. Both come
    // before any socket is made, so the child's sockets belong to uid 65534.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    asio::io_context cio;
    tcp::socket c(cio);
    boost::system::error_code ec;
    c.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    tcp::acceptor own(cio, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const std::uint16_t ownPort = own.local_endpoint().port();
    // Sent once the listener is up, so the parent's read below also waits until there is something
    // for listenerOwner to find.
    if (::write(ready[1], &ownPort, sizeof ownPort) != sizeof ownPort) ::_exit(3);
    // Waiting here keeps both sockets held by a living program; had the child exited, the lookups
    // could no longer name its uid.
    char byte;
    (void)::read(looked[0], &byte, 1);  // until the parent has looked
    ::_exit(ec ? 1 : 0);
  }
  tcp::socket server(io);
  acceptor.accept(server);
  std::uint16_t theirs = 0;
  ASSERT_EQ(::read(ready[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
  const SocketOwner peer = ownerOfAccepted(server);
  const SocketOwner listener = listenerOwner(theirs);
  EXPECT_FALSE(admitPeer(server));
  EXPECT_FALSE(server.is_open());
  // Releases the child only after both lookups and admitPeer are done; waitpid then reaps it.
  EXPECT_EQ(::write(looked[1], "x", 1), 1);
  for (const int fd : {ready[0], ready[1], looked[0], looked[1]}) ::close(fd);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(peer.kind, SocketOwner::Kind::other);
  EXPECT_EQ(peer.id, "uid 65534");
  EXPECT_EQ(listener.kind, SocketOwner::Kind::other);
  EXPECT_EQ(listener.id, "uid 65534");
}
#endif

}  // namespace
}  // namespace ordivex
