/*
 * Pulls bytes from a ByteSource into one buffer and feeds them to a RequestParser until the
 * request is whole or something ends it. The header loop passes on to the body loop only when the
 * parser still expects a body. Both loops parse what is held, drop what the parser used, and wait
 * for more bytes only once it can use none of the rest. Bytes past the end of a request stay in
 * the buffer, and the next read starts with them.
 */
#include "transport/request_reader.h"

#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>

namespace ordivex {

namespace beast = boost::beast;

namespace {

// Reads take at most this much at once.
constexpr std::size_t kReadSize = 64 << 10;

// A buffer larger than this after a request gives its memory back.
constexpr std::size_t kKeptCapacity = 64 << 10;

bool expectsContinue(const Request& req) {
  const auto it = req.find(http::field::expect);
  if (it == req.end()) return false;
  const auto v = it->value();
  return v.size() == 12 && beast::iequals(v, "100-continue");
}

// A deadline already past gives zero rather than a negative wait. Fractions are dropped: 1.9 ms
// left gives 1 ms.
std::chrono::milliseconds until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

}  // namespace

// The header limit is also the buffer's maximum size, so it caps what is held during a body too.
// The limits are kept by reference and must outlive the reader.
RequestReader::RequestReader(ByteSource& source, const ServerLimits& limits)
    : source_(source), limits_(limits), buffer_(limits.headerBytes) {}

long RequestReader::fill(std::chrono::milliseconds wait) {
  const std::size_t size = beast::read_size(buffer_, kReadSize);
  if (size == 0) return ByteSource::kFailed;  // full: the callers check first
  const auto space = buffer_.prepare(size);
  const long got = source_.receive(static_cast<char*>(space.data()), size, wait);
  if (got > 0) buffer_.commit(static_cast<std::size_t>(got));
  if (buffer_.capacity() > kKeptCapacity) grew_ = true;
  return got;
}

ReadResult RequestReader::refuse(http::status status) {
  refusal_ = status;
  return ReadResult::refused;
}

ReadResult RequestReader::read(RequestParser& parser) {
  parser.header_limit(static_cast<std::uint32_t>(limits_.headerBytes));
  parser.body_limit(boost::none);  // counted here, framing included
  // Parsing stops at the end of the header, so the body's length and the Expect field are judged
  // before any of the body is taken.
  parser.eager(false);

  // The header's time runs from its first byte; bytes of it may already be
  // here, sent after the previous request.
  bool started = buffer_.size() > 0;
  Clock::time_point deadline = Clock::now() + limits_.headerTime;
  for (;;) {
    if (buffer_.size() > 0) {
      beast::error_code ec;
      const std::size_t used = parser.put(buffer_.data(), ec);
      buffer_.consume(used);
      if (!ec && parser.is_header_done()) break;
      if (ec && ec != http::error::need_more) return refuse(parser.refusal(ec));
      // The parser moved on, so it is offered the rest before any wait.
      if (used > 0) continue;
    }
    // Without this check fill would find no room and report a failure, and the connection would
    // end without a reply.
    if (buffer_.size() >= limits_.headerBytes) {
      return refuse(http::status::request_header_fields_too_large);
    }
    const long got = fill(started ? until(deadline) : limits_.idleTime);
    if (got == ByteSource::kNothingInTime) {
      return started ? ReadResult::timedOut : ReadResult::ended;
    }
    if (got <= 0) return ReadResult::ended;
    if (!started) {
      started = true;
      deadline = Clock::now() + limits_.headerTime;
    }
  }
  if (parser.is_done()) return ReadResult::request;
  // A length equal to the limit passes. A chunked body announces no length, so readBody counts it
  // instead.
  if (const auto length = parser.content_length(); length && *length > limits_.bodyBytes) {
    return ReadResult::bodyTooLarge;
  }
  if (expectsContinue(parser.get()) && !source_.sendContinue()) return ReadResult::ended;
  return readBody(parser);
}

ReadResult RequestReader::readBody(RequestParser& parser) {
  parser.eager(true);
  std::size_t read = 0;  // bytes of the body, framing included
  for (;;) {
    if (buffer_.size() > 0) {
      beast::error_code ec;
      const std::size_t used = parser.put(buffer_.data(), ec);
      buffer_.consume(used);
      read += used;
      // Tested before completion, so a body whose last bytes cross the limit is too large even
      // though it is whole.
      if (read > limits_.bodyBytes) return ReadResult::bodyTooLarge;
      if (!ec && parser.is_done()) return ReadResult::request;
      if (ec && ec != http::error::need_more) return refuse(parser.refusal(ec));
      if (used > 0) continue;
    }
    // The parser waits for the end of a chunk-size line or of the trailer.
    if (buffer_.size() >= limits_.framingBytes) return refuse(http::status::bad_request);
    // The wait starts anew with each fill: it bounds a pause, not the whole body.
    const long got = fill(limits_.bodyStallTime);
    if (got == ByteSource::kNothingInTime) return ReadResult::timedOut;
    if (got <= 0) return ReadResult::ended;
  }
}

bool RequestReader::shrink() {
  // Bytes of a following request that are already held survive the shrinking.
  if (buffer_.capacity() > kKeptCapacity) buffer_.shrink_to_fit();
  const bool grew = grew_;
  grew_ = false;
  return grew;
}

}  // namespace ordivex
