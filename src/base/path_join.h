// Path joining with lexical cleaning.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace ordivex {

// Cleans a slash-separated path lexically: no doubled separator, no "."
// element, ".." folded into the element before it (and dropped at the root),
// no trailing separator. The empty path cleans to ".".
std::string cleanPath(std::string_view path);

// The folder part of a path, as written: "" for a bare name (the working
// directory), "/" for a name at the root.
std::string parentDir(std::string_view path);

// The last element of a path, as written: what follows the last "/".
std::string baseName(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result. Joining only
// empty elements gives the empty text.
std::string joinPath(std::initializer_list<std::string_view> elements);

}  // namespace ordivex
