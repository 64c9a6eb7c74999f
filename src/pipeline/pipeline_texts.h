// The request pipeline's texts.
#pragma once

#include <string_view>

namespace ordivex {

// The router's plain-text reply to a path it does not serve.
inline constexpr std::string_view kNotFoundBody = "404 page not found\n";

}  // namespace ordivex
