/*
 * Turns a reader list into one JSON object, keeping the list's order; an empty list gives an empty
 * array.
 */
#include "card/reader_feed.h"

#include "base/json_writer.h"

namespace ordivex {

std::string readersJson(const std::vector<ReaderInfo>& readers) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "{\"readers\":[";
  for (std::size_t i = 0; i < readers.size(); ++i) {
    const ReaderInfo& r = readers[i];
    if (i > 0) out += ',';
    out += "{\"name\":";
    appendJsonString(out, r.name);
    out += r.card ? ",\"card\":true" : ",\"card\":false";
    if (r.card && !r.atr.empty()) {
      out += ",\"atr\":\"";
      // Unsigned, so that bytes from 80 up don't index kHex negatively; 3B gives "3", then "B".
      for (const unsigned char byte : r.atr) {
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
      }
      out += '"';
    }
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace ordivex
