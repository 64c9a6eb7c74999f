/*
 * Table tests for both decoders and for trimSpace, which is built on them. The decoder tests
 * compare all three fields of the Rune, and the trimming test compares the text that remains.
 * Inputs are written as escaped bytes, so the cases do not depend on the encoding of the source.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "base/trim.h"

namespace ordivex {
namespace {

// One row serves either decoder: an input and the Rune expected from it, with name labelling a
// failure.
struct DecodeCase {
  const char* name;
  std::string input;
  char32_t cp;
  std::size_t size;
  bool valid;
};

// A real U+FFFD has the same cp as a failed decode, and only size 3 and valid tell them apart. The
// overlong three, surrogate and above max rows have well-formed continuation bytes and fail on the
// narrowed range of the second byte.
TEST(Utf8Test, DecodesFirstCharacter) {
  const DecodeCase cases[] = {
      {"ascii", "A", U'A', 1, true},
      {"two bytes", "\xC3\xA9x", 0xE9, 2, true},
      {"three bytes", "\xE2\x80\xA8", 0x2028, 3, true},
      {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"real U+FFFD is valid", "\xEF\xBF\xBD", 0xFFFD, 3, true},
      {"stray continuation", "\x80", 0xFFFD, 1, false},
      {"overlong two", "\xC0\xAF", 0xFFFD, 1, false},
      {"overlong three", "\xE0\x80\xAF", 0xFFFD, 1, false},
      {"surrogate", "\xED\xA0\x80", 0xFFFD, 1, false},
      {"above max", "\xF4\x90\x80\x80", 0xFFFD, 1, false},
      {"truncated", "\xE2\x80", 0xFFFD, 1, false},
      {"bad second byte", "\xC3(", 0xFFFD, 1, false},
      {"lead F5", "\xF5\x80\x80\x80", 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    const Rune r = decodeRune(c.input);
    EXPECT_EQ(r.cp, c.cp) << c.name;
    EXPECT_EQ(r.size, c.size) << c.name;
    EXPECT_EQ(r.valid, c.valid) << c.name;
  }
}

// For "x\x80" the walk back stops at x, which decodes but ends one byte before the end, so the
// last byte is reported as invalid.
TEST(Utf8Test, DecodesLastCharacter) {
  const DecodeCase cases[] = {
      {"ascii", "xA", U'A', 1, true},
      {"two bytes", "x\xC3\xA9", 0xE9, 2, true},
      {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"lone continuation", "x\x80", 0xFFFD, 1, false},
      {"lead without tail", "x\xC3", 0xFFFD, 1, false},
      {"too many continuations", "\xC3\xA9\xA9", 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    const Rune r = decodeLastRune(c.input);
    EXPECT_EQ(r.cp, c.cp) << c.name;
    EXPECT_EQ(r.size, c.size) << c.name;
    EXPECT_EQ(r.valid, c.valid) << c.name;
  }
}

// Some literals are split because a hex escape takes in every hex digit after it: "\xA0" followed
// directly by the D of Dupont would be read as one longer escape.
TEST(TrimTest, RemovesWhiteSpaceAtBothEndsOnly) {
  const struct {
    std::string input, want;
  } cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0"
       "Dupont\xC2\xA0",
       "Dupont"},                                      // no-break spaces
      {"\xE3\x80\x80x\xE2\x80\xAF", "x"},              // U+3000, U+202F
      {"\xC2\x85x\xE1\x9A\x80", "x"},                  // U+0085, U+1680
      {"\xE2\x80\x80x\xE2\x80\x8A", "x"},              // U+2000, U+200A
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},              // U+200B is not white space
      {"\xE2\x80\xA8x\xE2\x80\xA9\xE2\x81\x9F", "x"},  // U+2028, U+2029, U+205F
      {"a \xFF", "a \xFF"},                            // invalid byte stops trimming
      {" \xFF  ", "\xFF"},
      {"a\r", "a"},
      {"\x1C"
       "a",
       "\x1C"
       "a"},  // U+001C is not in the list
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimSpace(c.input), c.want) << "input: " << c.input;
  }
}

}  // namespace
}  // namespace ordivex
