// White space as the Unicode White_Space property lists it, and trimming.
#pragma once

#include <string_view>

namespace ordivex {

bool isWhiteSpace(char32_t cp);

// Removes white space from both ends, character by character. A byte that
// does not begin a valid UTF-8 sequence is not white space and stops the
// trimming at that end. The inside of the text is never touched.
std::string_view trimSpace(std::string_view s);

}  // namespace ordivex
