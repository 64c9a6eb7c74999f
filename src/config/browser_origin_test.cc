/*
 * Runs originFormFault over a table of origins and compares the exact text it returns, empty for a
 * form that browsers send. The rows are grouped by the part of the origin at fault, and several
 * carry two faults to pin down which one is reported. No row depends on another.
 */
#include "config/browser_origin.h"

#include <gtest/gtest.h>

namespace ordivex {
namespace {

// The expected texts are spelled out here instead of being taken from the code under test, so a
// changed wording fails the test until it is changed here too.
constexpr std::string_view kSpace = "contient une espace";
constexpr std::string_view kNoScheme = "schéma absent, comme http:// ou https://";
constexpr std::string_view kUpper = "majuscules dans le schéma ou l'hôte";
constexpr std::string_view kSlash = "barre oblique finale";
// One text covers everything after the host except a single slash: "/app", "//", "?a=1" and "#top"
// all give it.
constexpr std::string_view kPath = "chemin, requête ou fragment après l'hôte";
constexpr std::string_view kHost = "hôte absent ou mal formé";
constexpr std::string_view kNonAscii = "hôte non ASCII, un navigateur l'écrit en xn--…";
constexpr std::string_view kPort = "port vide ou mal écrit";
constexpr std::string_view kDefaultPort = "port par défaut écrit, un navigateur l'omet";

TEST(OriginForm, FaultOfEachForm) {
  const struct {
    std::string_view origin;
    std::string_view fault;  // empty: a browser may send it
  } cases[] = {
      // As browsers write them.
      {"http://localhost:3000", {}},
      {"https://zentavolta.example", {}},
      {"https://www.zentavolta.example", {}},
      {"http://127.0.0.1:3000", {}},
      {"http://[::1]:5173", {}},
      {"https://xn--caf-dma.example", {}},
      {"chrome-extension://abcdefghijklmnop", {}},
      {"http://localhost:65535", {}},
      {"https://a.example:8443", {}},
      {"http://a.example:443", {}},  // not the default of http
      {"null", {}},
      // Blanks inside (the ends are trimmed before).
      {"http://localhost :3000", kSpace},
      {"http://local host", kSpace},
      {"http://localhost:3000\t/x", kSpace},
      {"https://a.example\u00a0", kSpace},  // no-break space
      // No scheme.
      {"localhost:3000", kNoScheme},
      {"zentavolta.example", kNoScheme},
      {"//zentavolta.example", kNoScheme},
      {"http:/localhost:3000", kNoScheme},
      {"3http://x.example", kNoScheme},
      {"ht tp", kSpace},
      // Upper case.
      {"HTTP://localhost:3000", kUpper},
      {"Https://zentavolta.example", kUpper},
      {"http://LocalHost:3000", kUpper},
      {"https://ZentaVolta.example", kUpper},
      {"http://[::FFFF:7f00:1]:3000", kUpper},
      // After the host.
      {"http://x.example/", kSlash},
      {"http://localhost:3000/", kSlash},
      {"http://x.example/app", kPath},
      {"http://x.example//", kPath},
      {"http://x.example?a=1", kPath},
      {"http://x.example#top", kPath},
      // Host.
      {"http://", kHost},
      {"http://:3000", kHost},
      {"http://user@x.example", kHost},
      {"http://[::1", kHost},
      {"http://[::1]x", kHost},
      {"http://x\x01.example", kHost},
      {"https://café.example", kNonAscii},
      // Port.
      {"http://localhost:", kPort},
      {"http://localhost:03000", kPort},
      {"http://localhost:65536", kPort},
      {"http://localhost:123456", kPort},
      {"http://localhost:30a0", kPort},
      {"http://[::1]:", kPort},
      {"http://localhost:80", kDefaultPort},
      {"https://zentavolta.example:443", kDefaultPort},
  };
  for (const auto& c : cases) {
    // The origin is printed on failure, since all rows share this one line; EXPECT_EQ lets the
    // remaining rows run.
    EXPECT_EQ(originFormFault(c.origin), c.fault) << c.origin;
  }
}

}  // namespace
}  // namespace ordivex
