#include "pipeline/request_target.h"

#include <gtest/gtest.h>

namespace ordivex {
namespace {

// Escapes are decoded in the path, so "/a%2Fb" ends as "/a/b" just like a real slash, while "+"
// stays a plus sign. The "user@" part is left out of the authority.
TEST(RequestTargetTest, ParsesBothForms) {
  const struct {
    std::string target;
    bool ok;
    std::string path, query, authority;
    bool absolute;
  } cases[] = {
      {"/health", true, "/health", "", "", false},
      {"/health?x=1&y", true, "/health", "x=1&y", "", false},
      {"/%68ealth", true, "/health", "", "", false},
      {"/a%2Fb", true, "/a/b", "", "", false},
      {"/a+b", true, "/a+b", "", "", false},
      {"/%zz", false, "", "", "", false},
      {"/%4", false, "", "", "", false},
      {"/%", false, "", "", "", false},
      {"health", false, "", "", "", false},
      {"http://127.0.0.1:8788/health?q", true, "/health", "q", "127.0.0.1:8788", true},
      {"http://user@localhost:8788/eid", true, "/eid", "", "localhost:8788", true},
      {"HTTP://h:1", true, "/", "", "h:1", true},
      {"http://h:1?x", true, "/", "x", "h:1", true},
      {"1http://h/", false, "", "", "", false},
      {"://h/", false, "", "", "", false},
  };
  for (const auto& c : cases) {
    const Expected<RequestTarget> parsed = parseRequestTarget(c.target);
    // ASSERT leaves the test here on a mismatch, because the dereference below needs a successful
    // result.
    ASSERT_EQ(parsed.ok(), c.ok) << c.target;
    if (!c.ok) continue;
    const RequestTarget& t = *parsed;
    EXPECT_EQ(t.path, c.path) << c.target;
    EXPECT_EQ(t.rawQuery, c.query) << c.target;
    EXPECT_EQ(t.authority, c.authority) << c.target;
    EXPECT_EQ(t.absoluteForm, c.absolute) << c.target;
  }
}

// "/.." stops at the root instead of climbing above it, and "/x//" keeps one slash of its ending.
TEST(RequestTargetTest, CleansLikeARouterMust) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"/health", "/health"},
      {"//health", "/health"},
      {"/./health", "/health"},
      {"/health/", "/health/"},
      {"/a/../health", "/health"},
      {"/a/..", "/"},
      {"/..", "/"},
      {"/x//", "/x/"},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanRequestPath(c.in), c.want) << c.in;
}

// The router answers a path as it is only when it is its own clean form:
// the quick look must agree with the clean form on every path, else a path
// that should be redirected is served, or a clean one redirected to itself.
TEST(RequestTargetTest, QuickLookAgreesWithTheCleanForm) {
  const char* const paths[] = {
      "/",          "",
      "health",     "/health",
      "/health/",   "//",
      "//health",   "/health//",
      "/a//b",      "/.",
      "/..",        "/./",
      "/../",       "/a/.",
      "/a/..",      "/a/./b",
      "/a/../b",    "/a/b/.",
      "/a/b/..",    "/.a",
      "/..a",       "/a.",
      "/a..",       "/...",
      "/a/.../b",   "/.well-known/x",
      "/eid/photo", "/a/b/c/",
      "/%2e",       "/ /",
      "/a/./",      "/a/../",
  };
  for (const std::string_view p : paths) {
    EXPECT_EQ(isCleanRequestPath(p), cleanRequestPath(p) == p) << '"' << p << '"';
  }
}

TEST(RequestTargetTest, LocationEscapesWhatCannotStandInAHeader) {
  // CR and LF become %0D%0A, so a decoded path cannot end the header line and start another field.
  EXPECT_EQ(escapePathForLocation("/h\r\nSet-Cookie: x"), "/h%0D%0ASet-Cookie:%20x");
  EXPECT_EQ(escapePathForLocation("/é?#%"), "/%C3%A9%3F%23%25");
  EXPECT_EQ(escapePathForLocation("/a-b_c.d~e/f@g:h"), "/a-b_c.d~e/f@g:h");
}

}  // namespace
}  // namespace ordivex
