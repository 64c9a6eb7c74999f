// The request parser of the HTTP service.
//
// Beast's stock parser keeps every header field in its message and throws when
// one value is longer than 64 KiB. Browsers send every cookie that any local
// development server has set for localhost in a single "Cookie" field, which
// can be far longer than that. This parser drops "Cookie" (the service never
// reads it; its bytes still count against the header limit), keeps the other
// fields, refuses a remaining field too long to keep as a header-limit error
// (431), and throws the body away as it arrives.
//
// It also refuses what would let a request's body be read as the next
// request, or make the server wait for bytes that never come:
// - more header fields than its limit (431);
// - a Transfer-Encoding beside a Content-Length, one whose last coding is
//   not "chunked" or that names "chunked" twice (400), and one with another
//   coding before "chunked", which the service does not decode (501);
// - a Content-Length or a chunk size above 2^63 - 1 (400).
#pragma once

#include <boost/beast/http/basic_parser.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "pipeline/http_types.h"

namespace ordivex {

// Longest value of a field that the parser keeps.
inline constexpr std::size_t kMaxKeptField = 60 * 1024;

class RequestParser : public http::basic_parser<true> {
 public:
  explicit RequestParser(std::size_t maxFields = 256) : maxFields_(maxFields) {}

  Request& get() { return req_; }

  // The HTTP layer's answer to bytes that failed to parse with ec: 431 for a
  // header block over a limit, 501 for a transfer coding the service does not
  // decode, 400 for the rest.
  http::status refusal(const boost::beast::error_code& ec) const;

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(http::verb method, string_view methodText, string_view target, int version,
                       error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(http::field name, string_view nameText, string_view value,
                     error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override { return keep(body); }
  void on_chunk_header_impl(std::uint64_t size, string_view, error_code& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override {
    return keep(body);
  }
  // Keeps the body's first kKeptBody bytes; the rest is thrown away.
  std::size_t keep(string_view body) {
    std::string& kept = req_.body();
    if (kept.size() < kKeptBody) {
      kept.append(body.data(), std::min(body.size(), kKeptBody - kept.size()));
    }
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  // The codings named by the Transfer-Encoding fields, in order.
  void noteCodings(string_view value);

  Request req_;
  std::size_t maxFields_;
  std::size_t fields_ = 0;
  bool contentLength_ = false;
  bool transferEncoding_ = false;
  int chunkedCount_ = 0;
  bool lastIsChunked_ = false;
  bool otherCoding_ = false;
  bool unknownCoding_ = false;  // set when refused with 501
};

}  // namespace ordivex
