/*
 * Parser callbacks that copy the request line and then the header fields, one by one, into req_.
 */
#include "request_parser.h"

namespace ordivex {

void RequestParser::on_request_impl(http::verb method, string_view methodText, string_view target,
                                    int version, error_code&) {
  // Beast's method(verb) throws on unknown, so an unlisted method is kept by its text.
  if (method == http::verb::unknown) {
    req_.method_string(methodText);
  } else {
    req_.method(method);
  }
  req_.target(target);
  req_.version(static_cast<unsigned>(version));
}

void RequestParser::on_field_impl(http::field name, string_view nameText, string_view value,
                                  error_code& ec) {
  // Cookies are dropped before the size check, so a long one does not fail the request.
  if (name == http::field::cookie) return;
  if (value.size() > kMaxKeptField || nameText.size() > kMaxKeptField) {
    ec = http::error::header_limit;
    return;
  }
  req_.insert(name, nameText, value);
}

}  // namespace ordivex
