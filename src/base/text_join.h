// Texts made of parts, for the lines that the layers' texts compose.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace ordivex {

// The parts, one after another.
inline std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto p : parts) out += p;
  return out;
}

}  // namespace ordivex
