/*
 * Builds one Settings value from environment variables, with defaults for a missing or unusable
 * port and an unset or empty origin list. Text goes through the integer parser or the comma
 * splitter, and the origins are then held twice: a vector keeps their order and a hash set answers
 * lookups. Both must change together, or contains() and the listing would disagree.
 */
#include "config/settings.h"

#include <cstdlib>
#include <limits>

#include "base/build_config.h"
#include "base/trim.h"

namespace ordivex {

OriginList::OriginList(std::vector<std::string> origins) : ordered_(std::move(origins)) {
  // Copies out of ordered_, since origins has already been moved from.
  set_.insert(ordered_.begin(), ordered_.end());
}

void OriginList::push_back(std::string origin) {
  // Inserts a copy first, because the next statement moves origin away. A repeated origin appears
  // twice in ordered_ but once in set_.
  set_.insert(origin);
  ordered_.push_back(std::move(origin));
}

bool OriginList::contains(std::string_view origin) const { return set_.find(origin) != set_.end(); }

std::string envStr(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::string(fallback);
  return v;
}

Expected<std::int64_t> parseStrictInt(std::string_view text) {
  const auto notInteger = [] { return fail("not a decimal integer"); };
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return notInteger();
  // Accumulate as a negative number so that INT64_MIN fits.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (const char c : text) {
    if (c < '0' || c > '9') return notInteger();
    const int digit = c - '0';
    // Tested before multiplying, as signed overflow is undefined. Division rounds toward zero:
    // with value at -922337203685477580, digit 8 passes and gives INT64_MIN, while digit 9 makes
    // the bound -922337203685477579 and is refused.
    if (value < (kMin + digit) / 10) return notInteger();
    value = value * 10 - digit;
  }
  if (!negative) {
    // Unsigned 9223372036854775808 ends here, as negating kMin would overflow.
    if (value == kMin) return notInteger();
    value = -value;
  }
  return value;
}

std::int64_t envInt(const char* name, std::int64_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  const Expected<std::int64_t> parsed = parseStrictInt(v);
  return parsed ? *parsed : fallback;
}

std::vector<std::string> splitCSV(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    const std::string_view piece = trimSpace(text.substr(start, end - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string defaultOriginsText() {
  const std::string domain = kSiteDomain;
  return "https://" + domain + ",https://www." + domain +
         ",http://localhost:3000,http://127.0.0.1:3000";
}

Settings settingsFromEnvironment() {
  Settings s;
  s.listenPort = envInt("ORDIVEX_PORT", 8788);
  // Parsed a second time because listenPort alone cannot tell an explicit 8788 from the fallback.
  s.portFromEnvironment = parseStrictInt(envStr("ORDIVEX_PORT", "")).ok();
  s.allowedOrigins = splitCSV(envStr("ORDIVEX_ALLOWED_ORIGINS", defaultOriginsText()));
  const char* dev = std::getenv("ORDIVEX_ALLOW_NO_TOKEN");
  s.allowNoToken = dev != nullptr && std::string_view(dev) == "1";
  return s;
}

}  // namespace ordivex
