#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace ordivex {
namespace {

using namespace std::string_literals;

TEST(Base64Test, EncodesAsRfc4648) {
  const struct {
    std::string in, out;
  } cases[] = {
      // The test vectors of RFC 4648, section 10: every padding length.
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      // High bytes and zeros: the last two letters of the alphabet, no sign
      // extension.
      {"\xFB\xFF\xBF"s, "+/+/"},
      {"\x00\x00\x00\xFF"s, "AAAA/w=="},
  };
  for (const auto& c : cases) EXPECT_EQ(base64Encode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ordivex
