/*
 * Pins the exact output of the JSON writer: first the escaping of single strings from a table of
 * cases, then commas, nesting and member order in whole objects.
 */
#include "base/json_writer.h"

#include <gtest/gtest.h>

namespace ordivex {
namespace {

TEST(JsonWriterTest, EscapesForSafeEmbedding) {
  const struct {
    // std::string keeps the length, so the case that starts with a zero byte is passed whole, with
    // all 4 bytes.
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"<b&", R"("\u003cb\u0026")"},
      {">", R"("\u003e")"},
      {"a/b", R"("a/b")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")"},
      {"\x7f", "\"\x7f\""},
      {"\xC3\xA9", "\"\xC3\xA9\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
      {"\xE2\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // each invalid byte on its own
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    std::string out;
    appendJsonString(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(JsonWriterTest, ObjectsKeepCallerOrder) {
  JsonWriter w;
  w.beginObject().member("z", "1").member("a", true).key("o").beginObject().endObject();
  // The outer level already has members, so "p" gets a comma, while "x", the first at its own
  // level, gets none.
  w.key("p").beginObject().member("x", false).member("y", "2").endObject().endObject();
  EXPECT_EQ(w.str(), R"({"z":"1","a":true,"o":{},"p":{"x":false,"y":"2"}})");
  EXPECT_EQ(jsonObject1("error", "déjà <x>"), "{\"error\":\"déjà \\u003cx\\u003e\"}");
}

}  // namespace
}  // namespace ordivex
