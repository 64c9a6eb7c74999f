// What the connections may cost the service, whatever their clients send:
// the bytes of a request the server holds, the time it waits for them and
// for a client to take its reply, and how many connections it keeps.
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
  // 408 and the connection closes. A TLS connection's handshake counts in
  // its first request's header time: the two together have this long.
  std::chrono::milliseconds headerTime{30'000};
  // Waiting for the first byte of a request, on a new connection or between
  // requests; then the connection closes without a reply.
  std::chrono::milliseconds idleTime{120'000};
  // Between two requests a connection keeps the read buffer of the last
  // one this long, so that a kept-alive client's next request is read at
  // once; then the buffer goes back and the connection waits without one.
  // Short, because what a waiting connection holds (its buffer and its
  // coroutine) is freed between the objects of the connections that came
  // after it: the longer the wait, the more of the heap stays in holes too
  // small to give back (5,000 kept-alive connections served in a burst:
  // +17.5 MB at 1 s, +6.4 MB at 20 ms). A busy client's next request comes
  // well within it.
  std::chrono::milliseconds idleBufferTime{20};
  // The longest pause while a body arrives; then 408 and the connection
  // closes. Only the reading is timed: the time a handler takes (a card
  // wait, an approval dialog) is never cut.
  std::chrono::milliseconds bodyStallTime{30'000};
  // From the end of a request's header block to the end of its body, however
  // steadily it comes; then 408 and the connection closes.
  std::chrono::milliseconds bodyTime{60'000};
  // The longest a reply, or a stream, may wait for its client to take any
  // of its bytes; then the connection closes. A client that sends requests
  // and never reads the replies holds nothing longer than this.
  std::chrono::milliseconds sendStallTime{30'000};
  // Connections open at once (lowered at start to what the descriptor limit
  // allows). Past it, the connection making the least progress is closed to
  // make room (connection_cap.h): the one idle the longest between two
  // requests, else the slowest of those under the floor rate below; with
  // none, accepting waits for one to end.
  std::size_t connections = 4096;
  // The floor rate, in bytes a second, of a handshake, a request or a reply
  // under way for at least progressGrace: one slower may be closed to make
  // room. A client on the same computer sends a request, and takes a reply,
  // in a few milliseconds: only one that holds its connection on purpose
  // stays under it for a second. A handshake counts as moving no byte.
  // 0: none is ever too slow.
  std::size_t progressFloor = 1024;
  std::chrono::milliseconds progressGrace{1'000};
  // TLS handshakes under way at once on one event loop. A new one past it
  // closes the oldest, when that one has taken progressGrace already, or
  // else is closed itself. What a handshake holds (OpenSSL's state and
  // buffers) is many times what an idle connection does.
  std::size_t handshakes = 128;
  // Event threads serving the connections, 1 or 2; 0: as many as suit the
  // processors the service may use (eventThreadsFor).
  unsigned eventThreads = 0;
  // Every accepted connection's peer must be a program of the service's own
  // user (peer_check.h); off only in the benchmark that measures its cost.
  bool checkPeers = true;
};

// The event threads for a service that may use `processors` processors:
// two when there are more than two, else one. On two processors the client
// (a browser, another local program) needs one of them too: a second loop
// then only takes turns with it, and the connections of whichever loop
// waits for a processor wait with it.
constexpr unsigned eventThreadsFor(unsigned processors) { return processors > 2 ? 2 : 1; }

}  // namespace ordivex
