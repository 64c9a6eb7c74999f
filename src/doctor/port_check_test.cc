/*
 * Feeds the port survey with made-up owners instead of real sockets, and checks the port and the
 * line derived from it. A table covers the ordinary mixes of owners, a second test the range held
 * entirely by others, and a third the way a holder's name is shown. The expected details are exact
 * texts, so a change of wording has to be made here too.
 */
#include "doctor/port_check.h"

#include <gtest/gtest.h>

#include <map>

namespace ordivex::doctor {
namespace {

using Kind = SocketOwner::Kind;

struct Case {
  const char* name;
  std::map<std::uint16_t, SocketOwner> owners;  // the rest: nothing listens
  std::optional<std::int64_t> remembered;
  std::uint16_t usersPort;
  Status status;
  std::string detail;
};

TEST(PortCheckTest, ThisUsersPortAndTheOthersHolders) {
  const SocketOwner me{Kind::self, {}};
  const SocketOwner alice{Kind::other, "uid 4242424"};  // no such user: shown by number
  // An owner without an id, which the line shows as a question mark.
  const SocketOwner unnamed{Kind::other, {}};
  // Each row expects ok: ports held by others are no failure while one of the range is left.
  const std::vector<Case> cases = {
      {"nothing runs",
       {},
       std::nullopt,
       8788,
       Status::ok,
       "aucun port de 8788 à 8797 n'est à cet utilisateur ; aucun n'est tenu par un autre "
       "utilisateur"},
      {"this user's on 8788",
       {{8788, me}},
       std::nullopt,
       8788,
       Status::ok,
       "8788 est le port de cet utilisateur ; aucun n'est tenu par un autre utilisateur"},
      {"another user's on 8788, this one's on 8789",
       {{8788, alice}, {8789, me}},
       std::nullopt,
       8789,
       Status::ok,
       "8789 est le port de cet utilisateur ; autres utilisateurs : 8788 : uid 4242424"},
      {"this user's service stopped: the port it would take",
       {{8788, alice}, {8790, unnamed}},
       std::nullopt,
       8789,
       Status::ok,
       "aucun port de 8788 à 8797 n'est à cet utilisateur ; autres utilisateurs : 8788 : uid "
       "4242424 ; 8790 : ?"},
      {"stopped, with a remembered port",
       {{8788, alice}},
       8792,
       8792,
       Status::ok,
       "aucun port de 8788 à 8797 n'est à cet utilisateur ; autres utilisateurs : 8788 : uid "
       "4242424"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PortSurvey survey = surveyPorts([&](std::uint16_t p) {
      const auto it = c.owners.find(p);
      return it == c.owners.end() ? SocketOwner{Kind::none, {}} : it->second;
    });
    // With 8788 and 8790 taken and nothing remembered, the first gap is 8789. With 8792
    // remembered, that port is chosen although 8789 is free as well.
    EXPECT_EQ(usersPort(survey, c.remembered), c.usersPort);
    const CheckResult r = judgePorts(survey);
    EXPECT_EQ(r.check, "ports");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.detail, c.detail);
  }
}

TEST(PortCheckTest, EveryPortAnotherUsersFails) {
  // The owner ignores the port, so all ten land in others, the count at which judgePorts fails.
  const PortSurvey survey = surveyPorts([](std::uint16_t) {
    return SocketOwner{Kind::other, "uid 4242424"};
  });
  const CheckResult r = judgePorts(survey);
  EXPECT_EQ(r.status, Status::fail);
  EXPECT_NE(r.advice.find("ORDIVEX_PORT"), std::string::npos);
}

#ifndef _WIN32
TEST(PortCheckTest, AUidIsShownWithItsUsersName) {
  // Relies on uid 0 being named root and on the machine having no user 4242424, whose id then
  // stays bare.
  EXPECT_EQ(holderName("uid 0"), "uid 0 (root)");
  EXPECT_EQ(holderName("uid 4242424"), "uid 4242424");
  EXPECT_EQ(holderName(""), "?");
}
#endif

}  // namespace
}  // namespace ordivex::doctor
