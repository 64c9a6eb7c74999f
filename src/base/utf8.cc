/*
 * decodeRune takes the sequence length from the first byte and checks the rest strictly; a failure
 * consumes one byte, so a caller advancing by size moves on through any non-empty input.
 * decodeLastRune looks back for a possible lead byte and lets decodeRune judge it.
 */
#include "base/utf8.h"

namespace ordivex {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

Rune decodeRune(std::string_view s) {
  if (s.empty()) return {kReplacement, 0, false};
  const Rune bad{kReplacement, 1, false};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1, true};

  std::size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 could only begin overlong forms of ASCII. For C3 A9, 3 shifted left by six plus 0x29
  // gives U+00E9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return bad;
  }
  if (s.size() < need) return bad;
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < lo || b1 > hi) return bad;
  cp = (cp << 6) | (b1 & 0x3F);
  for (std::size_t i = 2; i < need; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!isContinuation(b)) return bad;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need, true};
}

Rune decodeLastRune(std::string_view s) {
  if (s.empty()) return {kReplacement, 0, false};
  const auto last = static_cast<unsigned char>(s.back());
  if (last < 0x80) return {last, 1, true};
  // Walk back over at most three continuation bytes to the lead byte.
  std::size_t start = s.size() - 1;
  const std::size_t limit = s.size() >= 4 ? s.size() - 4 : 0;
  while (start > limit && isContinuation(static_cast<unsigned char>(s[start]))) --start;
  const Rune r = decodeRune(s.substr(start));
  // The sequence must also reach the end: in C3 A9 A9 the one found at C3 leaves the last byte
  // over, so that byte is invalid.
  if (r.valid && start + r.size == s.size()) return r;
  return {kReplacement, 1, false};
}

}  // namespace ordivex
