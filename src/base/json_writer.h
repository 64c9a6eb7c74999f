// A compact JSON writer. Object members come out in the order the caller
// writes them.
//
// Strings are escaped so that a reply can be dropped into an HTML page safely:
// quotation mark and backslash get a backslash; \b \t \n \f \r; other controls
// as \u00xx (lower-case hex); "<" ">" "&" as \u003c \u003e \u0026; U+2028 and
// U+2029 as \u2028 \u2029; every byte that is not part of valid UTF-8 becomes
// U+FFFD. Everything else, the solidus included, is written as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ordivex {

void appendJsonString(std::string& out, std::string_view text);

class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view value);
  JsonWriter& boolean(bool value);

  // Shorthands for one member.
  JsonWriter& member(std::string_view name, std::string_view value) {
    return key(name).string(value);
  }
  JsonWriter& member(std::string_view name, bool value) { return key(name).boolean(value); }
  JsonWriter& member(std::string_view name, const char* value) { return key(name).string(value); }

  // Makes room for this many more bytes of output.
  void reserve(std::size_t more) { out_.reserve(out_.size() + more); }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  std::uint64_t hasMembers_ = 0;  // one bit per open object level
  int depth_ = 0;
};

// A single-member object {"name":"value"}, the form of every failure reply.
std::string jsonObject1(std::string_view name, std::string_view value);

}  // namespace ordivex
