// Base64 (RFC 4648, section 4: the standard alphabet, with padding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ordivex {

std::string base64Encode(std::string_view bytes);

// The bytes of a base64 text in the same form: the standard alphabet, the
// padding required, no blank or line break. None for anything else, and for
// bits left over in the last character that a canonical encoder never sets.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace ordivex
