/*
 * Builds compact JSON by appending straight to a string and escaping text on the way. Keys, string
 * values and the single-member helper share one escaping function. The writer keeps one bit per
 * object level that says whether a member was already written there, and key() places the comma by
 * that bit. Callers must pair beginObject with endObject and write one value after each key.
 */
#include "base/json_writer.h"

#include <array>

#include "base/utf8.h"

namespace ordivex {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendU(std::string& out, unsigned v) {
  char buf[6] = {
      '\\', 'u', kHex[(v >> 12) & 0xF], kHex[(v >> 8) & 0xF], kHex[(v >> 4) & 0xF], kHex[v & 0xF]};
  out.append(buf, sizeof buf);
}

// The bytes that are not copied as they are, in a table: this test runs for
// every byte written.
constexpr auto kNeedsCare = [] {
  // Bytes from 0x80 up are marked too, because they have to be decoded before it is known whether
  // they can be copied.
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80;
  }
  return t;
}();

bool needsCare(unsigned char c) { return kNeedsCare[c]; }

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy runs of plain ASCII in one go.
    std::size_t run = i;
    while (run < text.size() && !needsCare(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i >= text.size()) break;

    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\t':
          out.append("\\t");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\r':
          out.append("\\r");
          break;
        default:
          appendU(out, c);
          break;  // other controls, < > &
      }
      ++i;
      continue;
    }
    const Rune r = decodeRune(text.substr(i));
    if (!r.valid) {
      out.append("\xEF\xBF\xBD");
    } else if (r.cp == 0x2028 || r.cp == 0x2029) {
      appendU(out, static_cast<unsigned>(r.cp));
    } else {
      out.append(text.data() + i, r.size);
    }
    // An invalid sequence advances by r.size, so the cut-off pair E2 80 comes out as two
    // replacement characters.
    i += r.size;
  }
  out.push_back('"');
}

JsonWriter& JsonWriter::beginObject() {
  out_.push_back('{');
  ++depth_;
  // Clears the bit a closed sibling at this level may have left, which would put a comma before
  // the first member. The outermost object uses bit 1, and depth_ must stay below 64 for the shift
  // to be defined.
  hasMembers_ &= ~(std::uint64_t{1} << depth_);
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  out_.push_back('}');
  // The parent's bit stays set, so its next key still gets a comma.
  --depth_;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  const std::uint64_t bit = std::uint64_t{1} << depth_;
  if (hasMembers_ & bit) out_.push_back(',');
  hasMembers_ |= bit;
  appendJsonString(out_, name);
  out_.push_back(':');
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view value) {
  appendJsonString(out_, value);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
  out_.append(value ? "true" : "false");
  return *this;
}

std::string jsonObject1(std::string_view name, std::string_view value) {
  std::string out;
  // Braces, colon and four quotation marks take 7 bytes; escapes can still make the string grow.
  out.reserve(8 + name.size() + value.size());
  out.push_back('{');
  appendJsonString(out, name);
  out.push_back(':');
  appendJsonString(out, value);
  out.push_back('}');
  return out;
}

}  // namespace ordivex
