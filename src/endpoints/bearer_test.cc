#include "endpoints/bearer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/handler_call.h"

namespace ordivex {
namespace {

using namespace ordivex::testing;

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

// Each value becomes a header field of its own, in the order given: two values make a request with
// a repeated header, an empty list one with none.
Request withAuthorization(const std::vector<std::string>& values) {
  Fields fields;
  for (const auto& v : values) fields.emplace_back("Authorization", v);
  return makeRequest("GET", "/eid", fields);
}

TEST(BearerTest, AuthorizationValues) {
  std::string upper = kToken;
  // The token begins with '0', so this gives a text of equal length that differs in its first byte
  // only.
  upper[0] = 'A';
  const struct {
    std::vector<std::string> headers;
    bool want;
  } cases[] = {
      {{"Bearer " + kToken}, true},
      {{}, false},
      {{"bearer " + kToken}, false},
      {{"BEARER " + kToken}, false},
      {{"Bearer  " + kToken}, false},
      {{"Bearer "}, false},
      {{"Bearer"}, false},
      {{"Bearer " + kToken + "0"}, false},
      {{"Bearer " + kToken.substr(1)}, false},
      {{"Bearer " + upper}, false},
      {{kToken}, false},
      {{"Basic " + kToken}, false},
      {{"Bearer " + kToken, "Bearer wrong"}, true},
      {{"Bearer wrong", "Bearer " + kToken}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tokenOK(withAuthorization(c.headers), false, kToken), c.want)
        << (c.headers.empty() ? "(none)" : c.headers[0]);
  }
  EXPECT_TRUE(tokenOK(withAuthorization({}), true, ""));
  // An empty token never matches a header, not even "Bearer ".
  EXPECT_FALSE(tokenOK(withAuthorization({"Bearer "}), false, ""));
}

// The mismatches cover the last byte, the first byte and the length, since each could be missed by
// a different mistake in the loop.
TEST(BearerTest, ConstantTimeEqual) {
  EXPECT_TRUE(constantTimeEqual("", ""));
  EXPECT_TRUE(constantTimeEqual("abc", "abc"));
  EXPECT_FALSE(constantTimeEqual("abc", "abd"));
  EXPECT_FALSE(constantTimeEqual("xbc", "abc"));
  EXPECT_FALSE(constantTimeEqual("abc", "abcd"));
}

}  // namespace
}  // namespace ordivex
