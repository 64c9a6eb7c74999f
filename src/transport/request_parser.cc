/*
 * Takes the pieces of a request as Beast's parser reports them and fills req_. The field callback
 * also notes what the request claims about its body's framing, and on_header_impl judges those
 * notes once the header block is complete, because codings may be spread over several fields and
 * Content-Length may come before or after them. A failure leaves through ec, which refusal later
 * turns into a reply status.
 */
#include "transport/request_parser.h"

#include <boost/beast/core/string.hpp>

#include <limits>

namespace ordivex {

namespace {

// Lengths a sender could mean; a larger one can only be a trap.
constexpr std::uint64_t kLargestLength = std::numeric_limits<std::int64_t>::max();

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void RequestParser::on_request_impl(http::verb method, string_view methodText, string_view target,
                                    int version, error_code&) {
  // Beast's method setter throws for verb::unknown, so an unfamiliar method is kept by its text.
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
  // Counted before anything else, so dropped cookies use up the limit too: with a maximum of 100,
  // the 101st field fails.
  if (++fields_ > maxFields_) {
    ec = http::error::header_limit;
    return;
  }
  if (name == http::field::content_length) contentLength_ = true;
  if (name == http::field::transfer_encoding) {
    transferEncoding_ = true;
    noteCodings(value);
  }
  // Dropped before the size check: a long cookie is not refused by kMaxKeptField, and none reaches
  // req_.
  if (name == http::field::cookie) return;
  if (value.size() > kMaxKeptField || nameText.size() > kMaxKeptField) {
    ec = http::error::header_limit;
    return;
  }
  req_.insert(name, nameText, value);
}

// Called for each Transfer-Encoding field, with the notes carried over, so two fields "gzip" and
// "chunked" count the same as "gzip, chunked". Empty list elements are skipped and leave
// lastIsChunked_ as it was.
void RequestParser::noteCodings(string_view value) {
  std::size_t i = 0;
  while (i <= value.size()) {
    std::size_t end = value.find(',', i);
    if (end == string_view::npos) end = value.size();
    std::size_t b = i, e = end;
    while (b < e && isBlank(value[b])) ++b;
    while (e > b && isBlank(value[e - 1])) --e;
    if (b < e) {
      const string_view coding = value.substr(b, e - b);
      // A coding may carry parameters ("gzip;q=1"): it is then not plain
      // "chunked" either.
      lastIsChunked_ = boost::beast::iequals(coding, "chunked");
      if (lastIsChunked_) {
        ++chunkedCount_;
      } else {
        otherCoding_ = true;
      }
    }
    i = end + 1;
  }
}

void RequestParser::on_header_impl(error_code& ec) {
  if (const auto length = content_length(); length && *length > kLargestLength) {
    ec = http::error::bad_content_length;
    return;
  }
  if (!transferEncoding_) return;
  // Chunked must appear exactly once, come last and stand without a Content-Length; otherwise the
  // body's end is ambiguous. "chunked, gzip" fails here, while "gzip, chunked" passes on to the
  // next branch.
  if (contentLength_ || chunkedCount_ != 1 || !lastIsChunked_) {
    ec = http::error::bad_transfer_encoding;
  } else if (otherCoding_) {
    unknownCoding_ = true;
    ec = http::error::bad_transfer_encoding;
  }
}

void RequestParser::on_chunk_header_impl(std::uint64_t size, string_view, error_code& ec) {
  if (size > kLargestLength) ec = http::error::bad_chunk;
}

// Both transfer coding failures carry the same error code, so unknownCoding_ tells them apart:
// "gzip, chunked" gives 501, "gzip" alone 400.
http::status RequestParser::refusal(const error_code& ec) const {
  if (ec == http::error::header_limit) return http::status::request_header_fields_too_large;
  if (unknownCoding_) return http::status::not_implemented;
  return http::status::bad_request;
}

}  // namespace ordivex
