/*
 * Runs the string-object parser over a table of inputs, each with the members expected or nothing
 * for a refusal.
 */
#include "base/json_reader.h"

#include <gtest/gtest.h>

namespace ordivex {
namespace {

using Members = std::map<std::string, std::string>;

TEST(JsonReaderTest, ObjectsOfStrings) {
  const struct {
    std::string in;
    std::optional<Members> out;
  } cases[] = {
      {"{}", Members{}},
      {" {\n\"challenge\" : \"q83v\" }\r\n", Members{{"challenge", "q83v"}}},
      {R"({"hash":"AAAA","hashAlgorithm":"SHA-256"})",
       Members{{"hash", "AAAA"}, {"hashAlgorithm", "SHA-256"}}},
      // Escapes, a surrogate pair among them.
      {R"({"a":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})",
       Members{{"a", "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80"}}},
      // Anything else is refused.
      {"", std::nullopt},
      {"[]", std::nullopt},
      {R"({"a":1})", std::nullopt},
      {R"({"a":{"b":"c"}})", std::nullopt},
      {R"({"a":"b",})", std::nullopt},
      {R"({"a":"b"} x)", std::nullopt},
      {R"({"a":"b","a":"c"})", std::nullopt},
      {R"({"a":"\ud83d"})", std::nullopt},
      {R"({"a":"\ude00"})", std::nullopt},
      {R"({"a":"\x"})", std::nullopt},
      {"{\"a\":\"\n\"}", std::nullopt},
      {"{\"a\":\"\xC3\"}", std::nullopt},
      {R"({"a":"b")", std::nullopt},
  };
  // The input is printed on a mismatch, as the cases have no names.
  for (const auto& c : cases) EXPECT_EQ(parseStringObject(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ordivex
