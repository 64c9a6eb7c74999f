/*
 * Builds the reply in one string of its exact final size: a first pass sums the lengths, a second
 * moves a cursor through the string in wire order. A piece added to one pass must be added to the
 * other, or the copy would overrun the string or leave zero bytes at its end.
 */
#include "transport/reply_bytes.h"

#include <cstring>

namespace ordivex {

namespace beast = boost::beast;

std::string serializeReply(const Response& response, bool headerOnly) {
  const unsigned version = response.version();
  const unsigned code = response.result_int();
  const beast::string_view reason = response.reason();
  const std::string_view body = headerOnly ? std::string_view() : std::string_view(response.body());
  // 13 is the length of "HTTP/1.1 200 "; the 4 covers the line end after the reason and the blank
  // line. Each field below adds 4 for its ": " and line end.
  std::size_t size = 13 + reason.size() + 4 + body.size();
  for (const auto& field : response) size += field.name_string().size() + field.value().size() + 4;
  // Written in place, each piece copied once.
  std::string out(size, '\0');
  char* at = out.data();
  const auto put = [&at](const char* data, std::size_t n) {
    if (n == 0) return;  // an empty piece may have no data at all
    std::memcpy(at, data, n);
    at += n;
  };
  // A template whose digits are overwritten in place: version 11 gives '1' and '1', code 404 gives
  // '4', '0', '4'. The code must have three digits.
  char status[] = "HTTP/1.1 200 ";
  status[5] = static_cast<char>('0' + version / 10);
  status[7] = static_cast<char>('0' + version % 10);
  status[9] = static_cast<char>('0' + code / 100);
  status[10] = static_cast<char>('0' + code / 10 % 10);
  status[11] = static_cast<char>('0' + code % 10);
  put(status, sizeof status - 1);
  put(reason.data(), reason.size());
  put("\r\n", 2);
  for (const auto& field : response) {
    const beast::string_view name = field.name_string();
    const beast::string_view value = field.value();
    put(name.data(), name.size());
    put(": ", 2);
    put(value.data(), value.size());
    put("\r\n", 2);
  }
  put("\r\n", 2);
  put(body.data(), body.size());
  return out;
}

}  // namespace ordivex
