/*
 * Checks configured origins against the form browsers write and logs those that differ, leaving
 * the list itself unchanged. originFormFault works from left to right, scheme, then host, then
 * port, and returns the first fault it meets as a French phrase; an empty result means none was
 * found. warnAboutOriginForms turns each fault into one log line. No state is kept between calls.
 */
#include "config/browser_origin.h"

#include <algorithm>

#include "base/log.h"
#include "base/trim.h"
#include "base/utf8.h"
#include "config/config_texts.h"

namespace ordivex {

namespace {

bool hasWhiteSpace(std::string_view s) {
  while (!s.empty()) {
    const Rune r = decodeRune(s);
    if (r.valid && isWhiteSpace(r.cp)) return true;
    s.remove_prefix(r.size);
  }
  return false;
}

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isSchemeChar(char c) {
  return isLower(c) || isUpper(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
}

// Empty for a scheme not listed here. A port compared with this result has at least one digit, so
// it cannot equal the empty text.
std::string_view defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

}  // namespace

std::string_view originFormFault(std::string_view origin) {
  // Sandboxed frames, files and other opaque origins send "null".
  if (origin == "null") return {};
  if (hasWhiteSpace(origin)) return "contient une espace";

  // Without "://", sep is npos and scheme is the whole text. schemeWritten is then false, and the
  // return below keeps sep + 3 from being used.
  const std::size_t sep = origin.find("://");
  const std::string_view scheme = origin.substr(0, sep);
  const bool schemeWritten = sep != std::string_view::npos && !scheme.empty() &&
                             (isLower(scheme.front()) || isUpper(scheme.front())) &&
                             std::all_of(scheme.begin(), scheme.end(), isSchemeChar);
  if (!schemeWritten) {
    return kOriginNoScheme;
  }
  if (std::any_of(scheme.begin(), scheme.end(), isUpper)) {
    return kOriginUppercase;
  }

  std::string_view authority = origin.substr(sep + 3);
  const std::size_t end = authority.find_first_of("/?#");
  if (end != std::string_view::npos) {
    return authority.substr(end) == "/" ? kOriginTrailingSlash : kOriginPathAfterHost;
  }

  // host [":" port], the host of an IPv6 address in brackets.
  std::string_view host = authority;
  std::string_view port;
  bool hasPort = false;
  // The colons of an IPv6 address are not the port's, so the search starts at the closing bracket:
  // "[::1]:8080" has it at 4 and the port colon at 5. Unclosed, "[::1" is cut at its first colon,
  // and the host "[" is refused below.
  const std::size_t bracket = authority.front() == '[' ? authority.find(']') : 0;
  const std::size_t colon = authority.find(':', bracket == std::string_view::npos ? 0 : bracket);
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    hasPort = true;
  }
  if (host.empty() || host.find('@') != std::string_view::npos ||
      (host.front() == '[' && host.back() != ']') ||
      std::any_of(host.begin(), host.end(), [](char c) { return c >= 0 && c < 0x20; }) ||
      host.find('\x7f') != std::string_view::npos) {
    return kOriginBadHost;
  }
  if (std::any_of(host.begin(), host.end(), isUpper)) return kOriginUppercase;
  if (std::any_of(host.begin(), host.end(), [](char c) { return c < 0; })) {
    return kOriginNonAsciiHost;
  }
  // hasPort tells "host:" from "host": the first has an empty port and is refused, the second has
  // none to check.
  if (hasPort) {
    // 1 to 5 digits without a leading zero, at most 65535.
    const bool digits = !port.empty() && port.size() <= 5 &&
                        std::all_of(port.begin(), port.end(), isDigit) &&
                        (port.size() == 1 || port.front() != '0');
    unsigned number = 0;
    if (digits) {
      for (const char c : port) number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (!digits || number > 65535) return kOriginBadPort;
    // Depends on the scheme: 443 is a fault after https but not after http.
    if (port == defaultPort(scheme)) return kOriginDefaultPort;
  }
  return {};
}

void warnAboutOriginForms(const std::vector<std::string>& origins) {
  for (const auto& origin : origins) {
    const std::string_view fault = originFormFault(origin);
    if (fault.empty()) continue;
    logLine(originNeverSentLine(origin, fault));
  }
}

}  // namespace ordivex
