// The start-up report's warnings about allowed origins that no browser sends,
// against the real binary: one line per such origin, from the environment or
// the origins file, none for origins as browsers write them; the origins stay
// allowed as written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include "service_fixture.h"
#include "service_process.h"

namespace ordivex::testing {
namespace {

// Gives the expected message without date and time, the form in which logMessages returns lines.
std::string warning(const std::string& origin, const std::string& why) {
  return "[ordivex] attention : aucun navigateur n'envoie l'origine « " + origin + " » (" + why +
         ")";
}

// The messages of the log, date and time taken off.
std::vector<std::string> logMessages(const std::string& err) {
  // Lines that do not have the date and time in front are left out without a failure. The
  // assertions print the raw log for that reason.
  const std::regex line("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} (.*)");
  std::vector<std::string> messages;
  std::istringstream in(err);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_match(l, m, line)) messages.push_back(m[1]);
  }
  return messages;
}

using OriginFormE2E = ServiceFixture;

TEST_F(OriginFormE2E, OneWarningPerOriginNoBrowserSends) {
  // The origins file is read at start-up, so it has to be in place before startService runs.
  std::filesystem::create_directories(folder());
  writeFile(originsPath(),
            "# as browsers write them\n"
            "https://staging.zentavolta.example\n"
            "http://[::1]:5173\n"
            "# not\n"
            "http://intranet.example /app\n"
            "https://Staging.zentavolta.example\n");
  ASSERT_NO_FATAL_FAILURE(startService(
      {{"ORDIVEX_ALLOWED_ORIGINS",
        "http://localhost:3000,localhost:3000,http://x.example/,https://app.example/login,"
        "HTTP://localhost:4000,http://LocalHost:4001,http://local host:4002,null,"
        "https://zentavolta.example,http://127.0.0.1:3000"}}));
  const std::vector<std::string> messages = logMessages(log());

  // Environment entries come first, then those of the file, each in its own order and as written.
  // The "#" lines of the file are absent.
  const std::string listed =
      "[ordivex] origines autorisées : http://localhost:3000, localhost:3000, http://x.example/, "
      "https://app.example/login, HTTP://localhost:4000, http://LocalHost:4001, "
      "http://local host:4002, null, https://zentavolta.example, http://127.0.0.1:3000, "
      "https://staging.zentavolta.example, http://[::1]:5173, http://intranet.example /app, "
      "https://Staging.zentavolta.example";
  const std::vector<std::string> warnings = {
      warning("localhost:3000", "schéma absent, comme http:// ou https://"),
      warning("http://x.example/", "barre oblique finale"),
      warning("https://app.example/login", "chemin, requête ou fragment après l'hôte"),
      warning("HTTP://localhost:4000", "majuscules dans le schéma ou l'hôte"),
      warning("http://LocalHost:4001", "majuscules dans le schéma ou l'hôte"),
      warning("http://local host:4002", "contient une espace"),
      warning("http://intranet.example /app", "contient une espace"),
      warning("https://Staging.zentavolta.example", "majuscules dans le schéma ou l'hôte"),
  };
  // The warnings follow the list of allowed origins, in its order.
  const auto at = std::find(messages.begin(), messages.end(), listed);
  // Fatal, because the iterator arithmetic below would be invalid if the list had not been found.
  ASSERT_NE(at, messages.end()) << log();
  // The 2 stands for the list itself and the line after the warnings: with 8 warnings, 10 messages
  // are needed from here on. This keeps the range and the index below within the vector.
  ASSERT_GE(messages.end() - at, static_cast<std::ptrdiff_t>(warnings.size() + 2)) << log();
  EXPECT_EQ(std::vector<std::string>(at + 1, at + 1 + warnings.size()), warnings) << log();
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(at[1 + warnings.size()].rfind("[ordivex] appairage par dialogue natif", 0), 0u);
  // Counts over the whole log, so a warning printed elsewhere, or a ninth one, is noticed too.
  const auto warned = std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
    return m.rfind("[ordivex] attention", 0) == 0;
  });
  EXPECT_EQ(warned, static_cast<std::ptrdiff_t>(warnings.size()));

  // A warned origin stays allowed, byte for byte.
  for (const char* origin : {"http://x.example/", "http://intranet.example /app"}) {
    auto r =
        roundTrip(port_, rawRequest("GET", "/health", port_, {std::string("Origin: ") + origin}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header("Access-Control-Allow-Origin"), origin);
  }
}

TEST_F(OriginFormE2E, DefaultOriginsGiveNoWarning) {
  ASSERT_NO_FATAL_FAILURE(startService());
  EXPECT_EQ(log().find("attention"), std::string::npos) << log();
  // Shows that the list was logged at all. Without it, the check above would also pass on an empty
  // log.
  EXPECT_NE(log().find("origines autorisées : https://"), std::string::npos);
}

}  // namespace
}  // namespace ordivex::testing
