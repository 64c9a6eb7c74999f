// Reading the request target: origin-form ("/path?query") or absolute-form
// ("http://host:port/path?query"), with the path percent-decoded.
#pragma once

#include <string>
#include <string_view>

#include "base/expected.h"

namespace ordivex {

struct RequestTarget {
  std::string path;           // percent-decoded; "/" when absent
  std::string_view rawQuery;  // as sent, without the "?"; may be empty
  bool hasQuery = false;      // a "?" was present
  bool absoluteForm = false;
  std::string_view authority;  // host[:port] of an absolute-form target
};

// Fails when the target is neither form or holds a bad percent escape. The
// views of the result point into target.
Expected<RequestTarget> parseRequestTarget(std::string_view target);

// The clean form of a request path: rooted, no doubled slash, no "." or ".."
// segment; a trailing slash is kept.
std::string cleanRequestPath(std::string_view path);

// Whether the path is its own clean form (cleanRequestPath(path) == path),
// told without making that form: the path of nearly every request is.
bool isCleanRequestPath(std::string_view path);

// The path escaped for a Location header: every byte outside the characters
// that a path may hold as they are becomes %XX.
std::string escapePathForLocation(std::string_view path);

}  // namespace ordivex
