/*
 * Writes a pause below one second in whole milliseconds, and a longer one in seconds with trailing
 * zeros cut from the fraction.
 */
#include "base/duration_text.h"

#include <cstdio>

namespace ordivex {

std::string formatPause(std::chrono::milliseconds pause) {
  const auto ms = pause.count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string text = std::to_string(ms / 1000);
  if (const auto frac = ms % 1000; frac != 0) {
    char digits[4];
    // Padding to three digits keeps the place value: 1050 ms gives "050", trimmed to "05", hence
    // "1.05s".
    std::snprintf(digits, sizeof digits, "%03lld", static_cast<long long>(frac));
    std::string f = digits;
    while (f.back() == '0') f.pop_back();
    text += "." + f;
  }
  return text + "s";
}

}  // namespace ordivex
