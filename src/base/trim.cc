/*
 * Trimming peels whole decoded characters off the front and then the back, asking isWhiteSpace
 * about each. The result is a view into the caller's text, which must outlive it.
 */
#include "base/trim.h"

#include "base/utf8.h"

namespace ordivex {

bool isWhiteSpace(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range stops before U+200B, which is not white space.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    const Rune r = decodeRune(s);
    if (!r.valid || !isWhiteSpace(r.cp)) break;
    s.remove_prefix(r.size);
  }
  while (!s.empty()) {
    const Rune r = decodeLastRune(s);
    if (!r.valid || !isWhiteSpace(r.cp)) break;
    s.remove_suffix(r.size);
  }
  return s;
}

}  // namespace ordivex
