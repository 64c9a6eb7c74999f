// The process-wide settings, fixed from the environment at start.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/expected.h"

namespace ordivex {

// The allowed origins: the ordered list the start-up report shows, and beside
// it a hash set, so that a request's origin is looked up in constant time
// however long the list.
class OriginList {
 public:
  using const_iterator = std::vector<std::string>::const_iterator;
  using iterator = const_iterator;
  using value_type = std::string;

  OriginList() = default;
  OriginList(std::vector<std::string> origins);
  OriginList(std::initializer_list<std::string> origins)
      : OriginList(std::vector<std::string>(origins)) {}

  void push_back(std::string origin);
  bool contains(std::string_view origin) const;

  const_iterator begin() const { return ordered_.begin(); }
  const_iterator end() const { return ordered_.end(); }
  std::size_t size() const { return ordered_.size(); }
  bool empty() const { return ordered_.empty(); }
  const std::vector<std::string>& ordered() const { return ordered_; }

  friend bool operator==(const OriginList& a, const std::vector<std::string>& b) {
    return a.ordered_ == b;
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<std::string> ordered_;
  std::unordered_set<std::string, Hash, std::equal_to<>> set_;
};

struct Settings {
  std::int64_t listenPort = 8788;
  // ORDIVEX_PORT gave the port: exactly that one, no range, none remembered.
  bool portFromEnvironment = false;
  OriginList allowedOrigins;  // never holds an empty entry
  bool allowNoToken = false;

  // The origin equals one entry of the allowed origins byte for byte.
  bool allows(std::string_view origin) const { return allowedOrigins.contains(origin); }
};

// The value of the variable, or the default when it is unset or empty.
std::string envStr(const char* name, std::string_view fallback);

// The variable as a strict decimal integer ([+-]digits, fitting in 64 bits),
// or the default when it is unset, empty or anything else.
std::int64_t envInt(const char* name, std::int64_t fallback);

// Parses a strict decimal integer; fails when the text is not one.
Expected<std::int64_t> parseStrictInt(std::string_view text);

// Cuts at every ",", trims each piece and drops the empty ones.
std::vector<std::string> splitCSV(std::string_view text);

// The four default origins as one comma-separated text.
std::string defaultOriginsText();

// Reads ORDIVEX_PORT, ORDIVEX_ALLOWED_ORIGINS and ORDIVEX_ALLOW_NO_TOKEN.
Settings settingsFromEnvironment();

}  // namespace ordivex
