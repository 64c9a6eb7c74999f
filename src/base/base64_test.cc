#include "base/base64.h"

#include <gtest/gtest.h>

#include <optional>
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

TEST(Base64Test, DecodesOnlyTheCanonicalForm) {
  const struct {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xFB\xFF\xBF"s},
      {"AAAA/w==", "\x00\x00\x00\xFF"s},
      // Not this form: no padding, padding inside, the URL alphabet, blanks,
      // bits left over that an encoder never sets.
      {"Zg", std::nullopt},
      {"Zg=", std::nullopt},
      {"Zg==Zg==", std::nullopt},
      {"Z===", std::nullopt},
      {"-_-_", std::nullopt},
      {"Zm9v Zg==", std::nullopt},
      {"Zh==", std::nullopt},
      {"Zm9=", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(base64Decode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ordivex
