#include "pipeline/request_target.h"

#include "base/path_join.h"

namespace ordivex {

namespace {

// Returns -1 for a character that is not a hex digit, which percentDecode takes as a bad escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text with each %XX replaced by its byte; fails on a bad escape.
Expected<std::string> percentDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    // Both digits must exist: "%7" has size 2, so i + 2 reaches the end and fails.
    if (i + 2 >= in.size()) return fail("bad percent escape in request target");
    const int hi = hexValue(in[i + 1]);
    const int lo = hexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return fail("bad percent escape in request target");
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Skips the digits so that a decoded byte is not decoded again: "%2572" becomes "%72", not
    // "r".
    i += 2;
  }
  return out;
}

bool isSchemeChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

Expected<RequestTarget> parseRequestTarget(std::string_view target) {
  RequestTarget out;
  std::string_view rest = target;
  if (rest.empty()) return fail("empty request target");
  if (rest.front() != '/') {
    // absolute-form: scheme "://" authority [path] [?query]
    const std::size_t sep = rest.find("://");
    // Turns away "r" (no separator) and "://h" (empty scheme).
    if (sep == std::string_view::npos || sep == 0) return fail("no request target form");
    for (std::size_t i = 0; i < sep; ++i) {
      if (!isSchemeChar(rest[i], i == 0)) return fail("bad scheme in request target");
    }
    rest.remove_prefix(sep + 3);
    std::size_t end = rest.find_first_of("/?");
    if (end == std::string_view::npos) end = rest.size();
    std::string_view authority = rest.substr(0, end);
    // Drops user information: "u@h:1" leaves "h:1".
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    out.absoluteForm = true;
    out.authority = authority;
    rest.remove_prefix(end);
  }
  std::string_view rawPath = rest;
  // The split precedes decoding, so an escaped "%3F" stays in the path instead of starting a
  // query.
  const std::size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    rawPath = rest.substr(0, q);
    out.rawQuery = rest.substr(q + 1);
    out.hasQuery = true;
  }
  Expected<std::string> path = percentDecode(rawPath);
  if (!path) return fail(path.error());
  out.path = *std::move(path);
  if (out.path.empty()) out.path = "/";
  return out;
}

std::string cleanRequestPath(std::string_view path) {
  std::string p;
  if (path.empty() || path.front() != '/') p = "/";
  p.append(path);
  std::string clean = cleanPath(p);
  // Keeps a trailing slash that cleaning removed, except for the root, which would become "//".
  if (p.back() == '/' && clean != "/") clean.push_back('/');
  return clean;
}

bool isCleanRequestPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  // Each segment after a slash: none empty but the last (a trailing slash),
  // none "." or "..".
  std::size_t start = 1;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    if (segment.empty()) return false;
    start = slash + 1;
  }
}

std::string escapePathForLocation(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char ch : path) {
    // As a signed char, a byte above 0x7F would be negative and index outside kHex; unsigned, 0xC3
    // gives "%C3".
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == '!' ||
                       c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
                       c == '+' || c == ',' || c == ';' || c == '=' || c == ':' || c == '@';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace ordivex
