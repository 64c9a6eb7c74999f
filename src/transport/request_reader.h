// Reads the requests of one connection, one at a time, within the server's
// limits: the bytes it holds are capped (the header block, one line of chunk
// framing or the trailer section), a body is read and thrown away only up to
// its limit, and each wait for bytes has a deadline (a header within its time
// of its first byte, a body that stalls, a connection idle between requests).
#pragma once

#include <boost/asio/buffer.hpp>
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

// What the reader needs next to go on with a request.
struct ReadStep {
  enum Kind {
    done,          // `result` is the outcome of the request
    bytes,         // more bytes, by `deadline`; if none come by then,
                   // `onTimeOut` is the outcome
    sendContinue,  // "HTTP/1.1 100 Continue" first, then advance again
  } kind = done;
  ReadResult result = ReadResult::ended;     // done
  ReadResult onTimeOut = ReadResult::ended;  // bytes: ended while idle, else timedOut
  std::chrono::steady_clock::time_point deadline{};
};

class RequestReader {
 public:
  // A reader that the caller feeds (begin, advance, prepare, commit): the
  // server does, without blocking.
  explicit RequestReader(const ServerLimits& limits);
  // A reader that takes its bytes from source, for read.
  RequestReader(ByteSource& source, const ServerLimits& limits);

  // Reads the next request of the connection with parser, a fresh one,
  // taking bytes from the source and waiting for them: the steps below in a
  // loop.
  ReadResult read(RequestParser& parser);

  // Starts the next request of the connection with parser, a fresh one,
  // which must outlive the request. `spent`: of its header time, what the
  // connection has used already (its TLS handshake, for its first request).
  void begin(RequestParser& parser, std::chrono::milliseconds spent = {});
  // Goes as far as the bytes held allow.
  ReadStep advance();
  // Room for the bytes that advance asked for; commit says how many came.
  boost::asio::mutable_buffer prepare();
  void commit(std::size_t count);

  // The status of the HTTP layer's answer after ReadResult::refused.
  http::status refusal() const { return refusal_; }

  // Whether a request has grown the buffer past a few pages since the last
  // call; the buffer then gives its memory back.
  bool shrink();

  // Whether the reader holds no bytes and no room for them: an idle
  // connection waits for its client's bytes before it takes room for them.
  bool holdsNothing() const { return buffer_.capacity() == 0; }
  // Gives the buffer's memory back when it holds no byte (a connection
  // idle between requests).
  void release() {
    if (buffer_.size() == 0) buffer_.shrink_to_fit();
  }

 private:
  using Clock = std::chrono::steady_clock;
  enum class Phase { header, body };

  ReadStep finish(ReadResult result);
  ReadStep advanceBody();
  ReadResult refuse(http::status status);

  ByteSource* source_ = nullptr;
  const ServerLimits& limits_;
  boost::beast::flat_buffer buffer_;
  http::status refusal_ = http::status::bad_request;
  bool grew_ = false;
  // The request under way.
  RequestParser* parser_ = nullptr;
  Phase phase_ = Phase::header;
  bool started_ = false;  // its first byte has come
  Clock::time_point headerDeadline_{};
  std::chrono::milliseconds headerTime_{};  // what is left of it for this request
  Clock::time_point bodyDeadline_{};
  std::size_t bodyRead_ = 0;  // bytes of its body, framing included
};

}  // namespace ordivex
