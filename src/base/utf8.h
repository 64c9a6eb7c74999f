// UTF-8 decoding shared by trimming, digit filtering and the JSON writer.
//
// A byte that does not begin a valid sequence (a stray continuation byte, a
// truncated or overlong sequence, a surrogate, anything above U+10FFFF)
// decodes as one character of one byte, flagged invalid.
#pragma once

#include <cstddef>
#include <string_view>

namespace ordivex {

struct Rune {
  char32_t cp;       // the code point; U+FFFD when !valid
  std::size_t size;  // bytes consumed, 1 to 4; 0 only for empty input
  bool valid;
};

// Decodes the character that starts at the beginning of s.
Rune decodeRune(std::string_view s);

// Decodes the character that ends at the end of s.
Rune decodeLastRune(std::string_view s);

}  // namespace ordivex
