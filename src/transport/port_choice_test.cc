/*
 * Drives choosePort with a fake probe that answers from a table and records each port it is asked
 * about, so the order of looking is checked along with the result. Only the last test touches the
 * system: it runs probePort against loopback ports that the system picked.
 */
#include "transport/port_choice.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <map>
#include <optional>
#include <vector>

namespace ordivex {
namespace {

using Kind = PortState::Kind;

struct Case {
  const char* name;
  std::optional<std::int64_t> remembered;
  std::map<std::uint16_t, PortState> held;  // the rest are free
  std::uint16_t port;
  std::vector<std::uint16_t> othersBefore;
  std::vector<std::uint16_t> looked;  // the ports probed, in order
};

TEST(PortChoiceTest, TakesTheFirstPortNoOtherUserHolds) {
  const PortState bob{Kind::others, "uid 1001"};
  const PortState mine{Kind::taken, ""};
  const std::vector<Case> cases = {
      {"a computer of one user", std::nullopt, {}, 8788, {}, {8788}},
      {"8788 another user's", std::nullopt, {{8788, bob}}, 8789, {8788}, {8788, 8789}},
      {"two before it",
       std::nullopt,
       {{8788, bob}, {8789, bob}},
       8790,
       {8788, 8789},
       {8788, 8789, 8790}},
      {"this user's own service already there: its listening fails",
       std::nullopt,
       {{8788, mine}},
       8788,
       {},
       {8788}},
      {"the remembered port first, though 8788 is free", 8791, {}, 8791, {}, {8791}},
      {"the remembered port another user's: from 8788",
       8790,
       {{8790, bob}},
       8788,
       {8790},
       {8790, 8788}},
      {"the remembered port outside the range: ignored", 9000, {}, 8788, {}, {8788}},
      {"the remembered port skipped in the order",
       8789,
       {{8789, bob}, {8788, bob}},
       8790,
       {8789, 8788},
       {8789, 8788, 8790}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint16_t> looked;
    const PortChoice choice = choosePort(c.remembered, [&](std::uint16_t p) {
      looked.push_back(p);
      const auto it = c.held.find(p);
      // A default PortState has kind free, which is what makes a port missing from the map count
      // as free.
      return it == c.held.end() ? PortState{} : it->second;
    });
    EXPECT_EQ(choice.port, c.port);
    std::vector<std::uint16_t> skipped;
    for (const auto& [port, holder] : choice.othersBefore) {
      skipped.push_back(port);
      EXPECT_EQ(holder, "uid 1001");
    }
    EXPECT_EQ(skipped, c.othersBefore);
    // Comparing the whole list also shows that probing stops at the chosen port: with 8790
    // remembered and held by bob, 8790 and 8788 are asked, 8789 is not.
    EXPECT_EQ(looked, c.looked);
  }
}

// With 8793 remembered the order is 8793, 8788 to 8792, then 8794 to 8797. Each is refused, so the
// fallback is the front of that order, not the start of the range.
TEST(PortChoiceTest, EveryPortAnotherUsersGivesTheFirstLookedAt) {
  for (const std::optional<std::int64_t> remembered :
       {std::optional<std::int64_t>(), std::optional<std::int64_t>(8793)}) {
    int probes = 0;
    const PortChoice choice = choosePort(remembered, [&](std::uint16_t) {
      ++probes;
      return PortState{Kind::others, "uid 1001"};
    });
    EXPECT_EQ(choice.port, remembered ? 8793 : 8788);
    // Ten with or without a remembered port: it moves to the front and is not asked a second time.
    EXPECT_EQ(probes, 10);
    EXPECT_EQ(choice.othersBefore.size(), 10u);
  }
}

// The system's probe, on ports outside the range (the range is left to the
// services of the machine): one this process listens on is taken (its own
// user's), one nobody holds is free.
TEST(PortChoiceTest, ProbeTellsAFreePortFromThisUsersListener) {
  boost::asio::io_context io;
  // Port 0 lets the system choose, and this constructor binds and listens at once. The probe's own
  // bind then fails, which sends probePort on to ask who owns the listener.
  boost::asio::ip::tcp::acceptor listening(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  const auto held = listening.local_endpoint().port();
  EXPECT_EQ(probePort(held).kind, Kind::taken);
  boost::asio::ip::tcp::acceptor closed(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  // Read before the close, since a closed acceptor has no local endpoint. No client ever
  // connected, so no old connection lingers on the port.
  const auto free = closed.local_endpoint().port();
  closed.close();
  EXPECT_EQ(probePort(free).kind, Kind::free);
}

}  // namespace
}  // namespace ordivex
