// Reads the requests of one connection, one at a time, within the server's
// limits: the bytes it holds are capped (the header block, one line of chunk
// framing or the trailer section), a body is read and thrown away only up to
// its limit, and each wait for bytes has a deadline (a header within its time
// of its first byte, a body that stalls, a connection idle between requests).
#pragma once

#include <boost/beast/core/flat_buffer.hpp>

#include <chrono>
#include <cstddef>

#include "transport/request_parser.h"
#include "transport/server_limits.h"

namespace ordivex {

// Where the reader takes its bytes from.
class ByteSource {
 public:
  // receive's answers besides a count of bytes.
  static constexpr long kEnd = 0;             // the end of the stream
  static constexpr long kFailed = -1;         // a reset or another failure
  static constexpr long kNothingInTime = -2;  // no byte came within the wait

  virtual ~ByteSource() = default;
  // Waits at most `wait` for bytes, then copies up to size of them to out:
  // their count, or one of the answers above.
  virtual long receive(char* out, std::size_t size, std::chrono::milliseconds wait) = 0;
  // Sends "HTTP/1.1 100 Continue"; false when the write failed.
  virtual bool sendContinue() = 0;
};

enum class ReadResult {
  request,       // a request read whole, its body thrown away
  bodyTooLarge,  // a request's header; its body is over the limit and left
                 // unread: answer it, then close
  refused,       // bytes that are no acceptable request: answer the
                 // refusal, then close
  timedOut,      // a header or a body that came too slowly: answer 408,
                 // then close
  ended,         // the client ended, reset or left the connection idle, or
                 // it failed: close without a reply
};

class RequestReader {
 public:
  RequestReader(ByteSource& source, const ServerLimits& limits);

  // Reads the next request of the connection with parser, a fresh one.
  ReadResult read(RequestParser& parser);

  // The status of the HTTP layer's answer after ReadResult::refused.
  http::status refusal() const { return refusal_; }

  // Whether a request has grown the buffer past a few pages since the last
  // call; the buffer then gives its memory back.
  bool shrink();

 private:
  using Clock = std::chrono::steady_clock;

  // Adds what the source gives within wait to the buffer: the byte count or
  // the source's answer.
  long fill(std::chrono::milliseconds wait);
  ReadResult readBody(RequestParser& parser);
  ReadResult refuse(http::status status);

  ByteSource& source_;
  const ServerLimits& limits_;
  boost::beast::flat_buffer buffer_;
  http::status refusal_ = http::status::bad_request;
  bool grew_ = false;
};

}  // namespace ordivex
