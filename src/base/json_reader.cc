/*
 * Parses a flat JSON object of strings in one forward pass, giving up at the first departure from
 * the grammar. The whole text is checked as UTF-8 first, then a cursor-based reader is driven
 * through brace, name, colon, value and comma. The reader's methods share that cursor and do not
 * rewind it after a failure, so a failed string ends the parse.
 */
#include "base/json_reader.h"

#include "base/utf8.h"

namespace ordivex {

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : t_(text) {}

  void blanks() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r'))
      ++i_;
  }
  // Skips blanks, then consumes c only if it comes next; on a mismatch the cursor stays at the
  // other character, so the caller can try another one.
  bool take(char c) {
    blanks();
    if (i_ < t_.size() && t_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool atEnd() {
    blanks();
    return i_ == t_.size();
  }

  // Blanks are skipped only before the opening quote; inside the string, spaces are kept as
  // content. Running out of text before the closing quote gives nothing.
  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (i_ < t_.size()) {
      const char c = t_[i_++];
      if (c == '"') return out;
      // Control characters must be escaped in JSON. The cast keeps bytes from 0x80 up from
      // counting as negative where char is signed.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (i_ >= t_.size()) return std::nullopt;
      switch (t_[i_++]) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          auto unit = hex4();
          if (!unit) return std::nullopt;
          unsigned code = *unit;
          // A low surrogate is valid only as the second half of a pair, which is consumed below.
          if (code >= 0xDC00 && code <= 0xDFFF) return std::nullopt;
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (i_ + 2 > t_.size() || t_[i_] != '\\' || t_[i_ + 1] != 'u') return std::nullopt;
            i_ += 2;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
          }
          utf8(out, code);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

 private:
  // Reads exactly four hex digits from just after the "u", in either case; the length check keeps
  // the indexing within the text.
  std::optional<unsigned> hex4() {
    if (i_ + 4 > t_.size()) return std::nullopt;
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = t_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= unsigned(c - 'A' + 10);
      else
        return std::nullopt;
    }
    return v;
  }
  // Callers pass no surrogates, and a combined pair reaches at most 0x10FFFF, so four bytes
  // suffice.
  static void utf8(std::string& out, unsigned c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | c >> 18));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

bool validUtf8(std::string_view text) {
  while (!text.empty()) {
    const Rune r = decodeRune(text);
    if (!r.valid) return false;
    text.remove_prefix(r.size);
  }
  return true;
}

}  // namespace

std::optional<std::map<std::string, std::string>> parseStringObject(std::string_view text) {
  // The reader copies unescaped bytes as they are, so this check is what keeps malformed UTF-8 out
  // of the members.
  if (!validUtf8(text)) return std::nullopt;
  Reader r(text);
  std::map<std::string, std::string> members;
  if (!r.take('{')) return std::nullopt;
  // An empty object ends here. After a comma the loop demands another name, so {"a":"b",} is
  // refused.
  if (!r.take('}')) {
    do {
      auto name = r.string();
      if (!name || !r.take(':')) return std::nullopt;
      auto value = r.string();
      if (!value) return std::nullopt;
      // emplace does not overwrite; a false second means the name was already there.
      if (!members.emplace(std::move(*name), std::move(*value)).second) return std::nullopt;
    } while (r.take(','));
    if (!r.take('}')) return std::nullopt;
  }
  if (!r.atEnd()) return std::nullopt;
  return members;
}

}  // namespace ordivex
