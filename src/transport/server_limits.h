// What one connection may cost the service, whatever its client sends: the
// bytes of a request the server holds and the time it waits for them.
#pragma once

#include <chrono>
#include <cstddef>

namespace ordivex {

struct ServerLimits {
  // The request line and header block; a larger one gets 431. Browsers send
  // every cookie set for localhost by any local development server, so this
  // is far above what a request of the service itself needs.
  std::size_t headerBytes = 1 << 20;
  // Header fields of one request, Cookie included; more get 431. Browsers
  // send a few dozen.
  std::size_t headerFields = 256;
  // Bytes of a body, chunk framing included, read and thrown away so that
  // the connection can serve the next request. The endpoints read no body:
  // past this the body is left unread, the reply is sent and the connection
  // closed.
  std::size_t bodyBytes = 1 << 20;
  // One chunk-size line with its extensions, or the trailer section, of a
  // chunked body; a longer one gets 400.
  std::size_t framingBytes = 64 << 10;
  // From the first byte of a request to the end of its header block; then
  // 408 and the connection closes.
  std::chrono::milliseconds headerTime{30'000};
  // Waiting for the first byte of a request, on a new connection or between
  // requests; then the connection closes without a reply.
  std::chrono::milliseconds idleTime{120'000};
  // The longest pause while a body arrives; then 408 and the connection
  // closes. Only the reading is timed: the time a handler takes (a card
  // wait, an approval dialog) is never cut.
  std::chrono::milliseconds bodyStallTime{30'000};
};

}  // namespace ordivex
