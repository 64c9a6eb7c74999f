#include "transport/http_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/duration_text.h"
#include "base/log.h"
#include "base/log_throttle.h"
#include "base/process_setup.h"
#include "base/sys_error.h"
#include "pipeline/request_pipeline.h"
#include "transport/http_listener.h"
#include "transport/request_parser.h"
#include "transport/request_reader.h"
#include "transport/socket_read.h"
#include "transport/tcp_socket.h"
#include "transport/tls_session.h"
#include "transport/transport_texts.h"

namespace ordivex {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// A loop that has had this many connections open at once gives its freed
// memory back once the last of them has closed.
constexpr std::size_t kBurstWorthATrim = 16;

// A connection dropped by an exception (out of memory, most likely): one
// line a second at most, the service goes on.
void logDropped(const char* what) {
  static OncePerSecond gate;
  if (gate.allow()) logLine(connectionDroppedLine(what));
}

// The bytes of a reply: the header block alone for HEAD and for a reply
// whose body streams after it. Written as Beast's serializer writes a
// response whose body is not chunked (the service sends none): the status
// line, each field as "Name: value", a blank line, the body.
std::string serialize(const Response& response, bool headerOnly) {
  const unsigned version = response.version();
  const unsigned code = response.result_int();
  const beast::string_view reason = response.reason();
  const std::string_view body = headerOnly ? std::string_view() : std::string_view(response.body());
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

class Server;

// One connection: its socket, its request reader, the deadline of what it
// waits for now and the watchdog that enforces it, and its place among the
// open connections.
struct Connection : std::enable_shared_from_this<Connection> {
  Connection(tcp::socket s, Server& owner);

  // What the connection waits for must come by `at`, else its pending
  // operation is cancelled and `expired` set. Clock::time_point::max(): no
  // limit (a handler runs).
  void setDeadline(Clock::time_point at) {
    deadline = at;
    // The watchdog sleeps until the deadline it was set for; one that comes
    // sooner sets it again. A later one it finds when it wakes.
    if (at < armedFor) arm(at);
  }

  // The watchdog is a timer with a plain handler, not a coroutine: it costs
  // a connection a few bytes, and an idle service no wake-up.
  void arm(Clock::time_point at) {
    armedFor = at;
    watchdog.expires_at(at);  // a wait already set ends as cancelled: its arming is stale
    watchdog.async_wait([weak = weak_from_this(), armed = ++arming](const beast::error_code&) {
      const auto c = weak.lock();
      if (c && c->arming == armed) c->watchdogWoke();
    });
  }

  void watchdogWoke() {
    armedFor = Clock::time_point::max();
    if (ended || deadline == Clock::time_point::max()) return;
    if (deadline > Clock::now()) {
      arm(deadline);
      return;
    }
    deadline = Clock::time_point::max();
    expired = true;
    beast::error_code ignored;
    socket.cancel(ignored);
  }

  tcp::socket socket;
  asio::steady_timer watchdog;
  asio::steady_timer streamTimer;
  Server& server;
  RequestReader reader;
  Clock::time_point deadline = Clock::time_point::max();
  Clock::time_point armedFor = Clock::time_point::max();
  unsigned arming = 0;
  bool expired = false;  // the deadline passed; the pending operation was cancelled
  bool ended = false;
  // Waits for the first byte of a request: it may be closed to make room.
  bool idle = false;
  // Waits for its next request with the read buffer of the last one; the
  // server takes the buffer back (cancels the read) once it is idle long.
  bool waitsWithBuffer = false;
  bool bufferTakenBack = false;
  bool evicted = false;
  Clock::time_point idleSince{};
  // An idle connection without a buffer waits with no coroutine: a plain
  // wait on its socket starts its coroutine again once bytes come.
  bool parked = false;
  bool readable = false;    // woken from parking: bytes (or the end) are there
  bool tlsDecided = false;  // its first byte has been looked at
  bool woken = false;       // a stream was asked to take its next step
  // A stream waits for its next step on the socket's readability (to see its
  // client go): a wake cancels that wait.
  bool streamWaitsOnSocket = false;
  // The client's end of stream or reset, seen while a reply waited or a
  // stream ran.
  std::atomic<bool> gone{false};
  std::list<Connection*>::iterator place;
  // Set once the first byte asked for TLS: every byte then goes through it.
  std::unique_ptr<TlsSession> tls;
};

class Server {
 public:
  Server(asio::io_context& io, const Router& router, const ServerLimits& limits, TlsContext* tls)
      : io_(io), router_(router), limits_(limits), tls_(tls), sweep_(io) {}

  const Router& router() const { return router_; }
  const ServerLimits& limits() const { return limits_; }
  asio::io_context::executor_type executor() const { return io_.get_executor(); }

  // Opens a connection on the socket, accepted at `accepted`, and serves it.
  void open(tcp::socket socket, Clock::time_point accepted);

  // Serves the connection until it ends or parks.
  asio::awaitable<void> serve(std::shared_ptr<Connection> self);

  // The connection waits, idle and without a coroutine, for its client's
  // next bytes; they start serve again. Its end, its eviction or its idle
  // deadline ends it.
  void park(std::shared_ptr<Connection> self);

  // The connection is over: it leaves the open connections.
  void end(Connection& c);

  // Starts the connection's coroutine.
  void spawn(std::shared_ptr<Connection> self);

  // Sees to it that a connection that waits with its read buffer gives it
  // back once idle for the limits' idleBufferTime. The sweep runs only
  // while such connections exist: an idle service has no timer.
  void sweepIdleBuffersSoon();

  // What the cap on connections counts of this loop's: its connections,
  // less those closed to make room, plus those handed to it and not open
  // yet. Read from any thread.
  std::size_t counted() const { return counted_.load(); }
  // A connection is handed to this loop (from the accepting loop).
  void charge() { counted_.fetch_add(1); }
  // Called on this loop's thread whenever a connection ends.
  void onLeave(std::function<void()> call) { onLeave_ = std::move(call); }

  // On this loop's thread: since when its connection idle the longest has
  // been idle, if it has one.
  std::optional<Clock::time_point> oldestIdleSince() const;
  // On this loop's thread: closes its connection idle the longest, to make
  // room; false when none is idle.
  bool closeOldestIdle();

 private:
  asio::awaitable<void> sweepIdleBuffers();
  Connection* oldestIdle() const;
  void enter(Connection& c);
  void leave(Connection& c);

  asio::io_context& io_;
  const Router& router_;
  const ServerLimits& limits_;
  TlsContext* tls_;              // none: a connection that starts TLS is closed
  std::list<Connection*> open_;  // in the order they came
  // The most connections open at once since the memory was last given back.
  std::size_t peak_ = 0;
  std::atomic<std::size_t> counted_{0};
  std::function<void()> onLeave_;
  asio::steady_timer sweep_;
  bool sweeping_ = false;
};

// The service's event loops: each serves its own connections, and the
// first also accepts them, handing each to the loop that holds fewer. The
// cap on connections holds across the loops: past it, the connection idle
// the longest in any loop is closed to make room; with none idle, accepting
// waits until one ends.
class Loops {
 public:
  Loops(asio::io_context& acceptIo, std::size_t cap) : io_(acceptIo), cap_(cap), room_(acceptIo) {}

  // A loop to hand connections to.
  void add(Server& server);

  // Accepts on the listener until accepting fails for good: the failure.
  asio::awaitable<Error> acceptLoop(Listener& listener);

 private:
  std::size_t total() const;
  Server& fewest() const;
  // Makes room under the cap for one more connection.
  asio::awaitable<void> makeRoom();

  asio::io_context& io_;
  std::vector<Server*> servers_;
  std::size_t cap_;
  asio::steady_timer room_;  // a connection ended
  int roomWaiters_ = 0;
  std::atomic<bool> waiting_{false};
};

Connection::Connection(tcp::socket s, Server& owner)
    : socket(std::move(s)),
      watchdog(socket.get_executor()),
      streamTimer(socket.get_executor()),
      server(owner),
      reader(owner.limits()) {}

// Writes all of bytes within the send time-out: at once when the socket
// takes them, else waiting, the time-out counted from the last byte taken.
// False when the client is gone or took nothing in time.
asio::awaitable<bool> writeAll(Connection& c, std::string_view bytes) {
  const ServerLimits& limits = c.server.limits();
  while (!bytes.empty()) {
    beast::error_code ec;
    std::size_t n = 0;
    if (c.tls) {
      c.expired = false;
      c.setDeadline(Clock::now() + limits.sendStallTime);
      std::tie(ec, n) = co_await c.tls->writeSome(asio::buffer(bytes.data(), bytes.size()));
      c.setDeadline(Clock::time_point::max());
    } else {
      n = c.socket.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
    }
    if (ec == asio::error::would_block) {
      c.expired = false;
      c.setDeadline(Clock::now() + limits.sendStallTime);
      auto [wec, wn] =
          co_await c.socket.async_write_some(asio::buffer(bytes.data(), bytes.size()), kAwait);
      c.setDeadline(Clock::time_point::max());
      ec = wec;
      n = wn;
    }
    if (ec) co_return false;
    bytes.remove_prefix(n);
  }
  co_return true;
}

// Plain HTTP: writes what the socket takes at once, without waiting, and
// leaves the rest in bytes. False when the client is gone.
bool writeWhatFits(Connection& c, std::string_view& bytes) {
  beast::error_code ec;
  const std::size_t n = c.socket.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
  if (ec && ec != asio::error::would_block) return false;
  bytes.remove_prefix(n);
  return true;
}

// Reads the next request within the limits; the outcome as the reader has
// it, or nothing when the connection is to park: idle, without a buffer,
// and no byte there.
asio::awaitable<std::optional<ReadResult>> readRequest(Connection& c, RequestReader& reader,
                                                       RequestParser& parser) {
  reader.begin(parser);
  for (;;) {
    const ReadStep step = reader.advance();
    if (step.kind == ReadStep::done) co_return step.result;
    if (step.kind == ReadStep::sendContinue) {
      const bool sent = co_await writeAll(c, "HTTP/1.1 100 Continue\r\n\r\n");
      if (!sent) co_return ReadResult::ended;
      continue;
    }
    c.idle = step.onTimeOut == ReadResult::ended;
    const auto space = c.idle ? asio::mutable_buffer() : reader.prepare();
    if (!c.idle && space.size() == 0) co_return ReadResult::ended;  // full: the reader checks first
    if (c.idle) c.idleSince = Clock::now();
    c.expired = false;
    c.setDeadline(step.deadline);
    beast::error_code ec;
    std::size_t n = 0;
    bool readIntoKept = false;
    if (c.idle && !c.tls && !reader.holdsNothing()) {
      // A kept-alive client mostly sends its next request at once: it is
      // read into the buffer the last one used, which costs no more than
      // the read itself. The connection gives the buffer back when it stays
      // idle (the server cancels this read) and then waits as below.
      c.waitsWithBuffer = true;
      c.server.sweepIdleBuffersSoon();
      std::tie(ec, n) = co_await readSome(c.socket, reader.prepare());
      c.waitsWithBuffer = false;
      const bool takenBack = std::exchange(c.bufferTakenBack, false);
      readIntoKept =
          !(ec == asio::error::operation_aborted && takenBack && !c.expired && !c.evicted);
      if (!readIntoKept) ec = {};
    }
    if (c.idle && !readIntoKept) {
      // An idle connection holds no buffer: it parks until its client's
      // bytes come, then takes room for them. Over TLS, bytes the session
      // already holds need no wait, and the rest of a record may still be
      // on its way: the session's read waits for it.
      reader.release();
      const bool woke = std::exchange(c.readable, false);
      if (!woke && (!c.tls || !c.tls->holdsInput())) co_return std::nullopt;
      const auto room = reader.prepare();
      if (room.size() == 0) co_return ReadResult::ended;
      if (c.tls) {
        std::tie(ec, n) = co_await c.tls->readSome(room);
      } else {
        n = c.socket.read_some(room, ec);
        if (ec == asio::error::would_block) ec = {};
      }
    } else if (readIntoKept) {
      // Read above, into the kept buffer.
    } else if (c.tls) {
      std::tie(ec, n) = co_await c.tls->readSome(space);
    } else {
      std::tie(ec, n) = co_await readSome(c.socket, space);
    }
    c.idle = false;
    c.setDeadline(Clock::time_point::max());
    if (ec) {
      if (c.evicted) co_return ReadResult::ended;
      if (ec == asio::error::operation_aborted && c.expired) co_return step.onTimeOut;
      co_return ReadResult::ended;
    }
    reader.commit(n);
  }
}

// Closes after a reply when the peer may still be sending: shut the sending
// side, then drain what arrives for a moment (at most 4 MiB, 2 s, and until
// a quarter second passes without a byte), so the kernel does not reset the
// connection and destroy the reply before the peer has read it.
asio::awaitable<void> lingeringClose(Connection& c) {
  beast::error_code ec;
  if (c.tls) {
    // TLS: the closing alert, then what the peer still sends is read and
    // dropped until its own alert or its end, within the same 2 s.
    c.expired = false;
    c.setDeadline(Clock::now() + std::chrono::seconds(2));
    co_await c.tls->shutdown();
    c.setDeadline(Clock::time_point::max());
    c.socket.close(ec);
    co_return;
  }
  c.socket.shutdown(tcp::socket::shutdown_send, ec);
  const auto end = Clock::now() + std::chrono::seconds(2);
  char sink[16384];
  std::size_t drained = 0;
  while (drained < (4u << 20)) {
    const auto now = Clock::now();
    if (now >= end) break;
    c.expired = false;
    c.setDeadline(std::min(end, now + std::chrono::milliseconds(250)));
    auto [rec, n] = co_await c.socket.async_read_some(asio::buffer(sink), kAwait);
    if (rec) break;
    drained += n;
  }
  c.setDeadline(Clock::time_point::max());
  c.socket.close(ec);
}

enum class Start {
  serve,  // plain HTTP or TLS, under way
  park,   // no byte yet: park until one comes
  end,    // the handshake failed, or TLS was asked for and there is none
};

struct FirstByte {
  bool came = false;  // a byte, the end of the stream or a failure
  bool tls = false;   // a TLS handshake record
};

// Looks at the connection's first byte without taking it. With none yet,
// the connection is idle since `since` (when it came, or now), for the idle
// time.
FirstByte peekFirstByte(Connection& c, Clock::time_point since) {
  unsigned char first = 0;
  beast::error_code ec;
  const std::size_t n = c.socket.receive(asio::buffer(&first, 1), tcp::socket::message_peek, ec);
  if (ec == asio::error::would_block) {
    if (!c.idle) {
      c.idle = true;
      c.idleSince = since;
      c.expired = false;
      c.setDeadline(c.idleSince + c.server.limits().idleTime);
    }
    return {};
  }
  c.idle = false;
  c.setDeadline(Clock::time_point::max());
  // The end of the stream, or a failure: the request reader meets it.
  return {true, !ec && n == 1 && first == kTlsHandshakeByte};
}

// A TLS handshake record as the first byte starts TLS, whose handshake
// must end within the header time; anything else is plain HTTP.
asio::awaitable<Start> startTlsIfAsked(Connection& c, TlsContext* tls) {
  const ServerLimits& limits = c.server.limits();
  c.readable = false;
  const FirstByte first = peekFirstByte(c, Clock::now());
  if (!first.came) co_return Start::park;
  c.tlsDecided = true;
  if (!first.tls) co_return Start::serve;
  if (tls == nullptr) co_return Start::end;
  c.tls = startTls(*tls, c.socket);
  if (!c.tls) co_return Start::end;
  c.expired = false;
  c.setDeadline(Clock::now() + limits.headerTime);
  const beast::error_code hec = co_await c.tls->handshake();
  c.setDeadline(Clock::time_point::max());
  co_return hec ? Start::end : Start::serve;
}

// Plain HTTP: takes what the client has sent, without waiting, after the
// socket showed itself readable: into the reader when there is one with room (a next
// request, pipelined), else thrown away. False when the client has gone:
// the end of its stream, a reset or another failure.
bool takeWhatCame(Connection& c, RequestReader* reader) {
  beast::error_code ec;
  if (reader != nullptr) {
    const auto space = reader->prepare();
    if (space.size() > 0) {
      const std::size_t n = c.socket.read_some(space, ec);
      if (!ec) reader->commit(n);
      return !ec || ec == asio::error::would_block;
    }
  }
  char sink[512];
  c.socket.read_some(asio::buffer(sink), ec);
  return !ec || ec == asio::error::would_block;
}

void markGone(Connection& c) { c.gone.store(true); }

// What a reply waits for: ready once its wait is over (told by any thread,
// through the connection's executor).
struct PendingWait {
  explicit PendingWait(const tcp::socket::executor_type& ex) : timer(ex) {}
  asio::steady_timer timer;
  bool ready = false;
  bool onSocket = false;  // the connection waits on its socket meanwhile
  Connection* conn = nullptr;
};

// Awaits the wait a handler left, without blocking the event thread and
// without a thread of its own: the card thread or the dialog's waiter tells
// the connection's executor when it is ready. Meanwhile the client is
// watched: bytes it sends (a next request) are kept for later; its end of
// stream or a reset marks it gone and gives the wait up.
asio::awaitable<void> awaitPending(Connection& c, RequestReader& reader, Pending& pending) {
  const auto executor = c.socket.get_executor();
  auto wait = std::make_shared<PendingWait>(executor);
  wait->conn = &c;
  pending.start([weak = std::weak_ptr<PendingWait>(wait), executor] {
    asio::post(executor, [weak] {
      const auto w = weak.lock();
      if (!w || w->ready) return;
      w->ready = true;
      w->timer.cancel();
      if (w->onSocket) {
        beast::error_code ignored;
        w->conn->socket.cancel(ignored);
      }
    });
  });
  bool watching = true;  // while the client has not gone and the reader has room
  while (!wait->ready && Clock::now() < pending.limit) {
    if (watching && !c.gone.load() && c.tls) {
      // Over TLS the session reads: what it decrypts is a next request's
      // bytes, kept; its closing alert, the end of the stream, a reset or
      // another failure is the client's leaving. The socket itself is never
      // read here: that would take bytes from the session.
      const auto room = reader.prepare();
      if (room.size() == 0) {
        watching = false;  // a flood of requests: watched no more
        continue;
      }
      wait->onSocket = true;
      c.expired = false;
      c.setDeadline(pending.limit);
      auto [ec, n] = co_await c.tls->readSome(room);
      wait->onSocket = false;
      c.setDeadline(Clock::time_point::max());
      if (!ec) {
        reader.commit(n);
        continue;
      }
      if (wait->ready || c.expired) continue;
      markGone(c);
      if (pending.abandon) pending.abandon();
      continue;
    }
    if (watching && !c.gone.load()) {
      wait->onSocket = true;
      c.expired = false;
      c.setDeadline(pending.limit);
      auto [ec] = co_await c.socket.async_wait(tcp::socket::wait_read, kAwait);
      wait->onSocket = false;
      c.setDeadline(Clock::time_point::max());
      if (wait->ready || c.expired) continue;
      bool stays = !ec;
      if (stays) {
        const auto room = reader.prepare().size();
        if (room == 0) {
          watching = false;  // a flood of requests: watched no more
          continue;
        }
        stays = takeWhatCame(c, &reader);
      }
      if (!stays) {
        markGone(c);
        if (pending.abandon) pending.abandon();
      }
      continue;
    }
    wait->timer.expires_at(pending.limit);
    co_await wait->timer.async_wait(kAwait);
  }
  // The wait may end before the loop has seen what the client did just
  // before: its end of stream may already be here. One look without waiting
  // tells, so that a page that left before the answer is gone for it.
  if (watching && !c.gone.load() && !c.tls && reader.prepare().size() > 0 &&
      !takeWhatCame(c, &reader)) {
    markGone(c);
  }
}

// Writes the header block, then the stream's steps as they come, until it
// ends, a write fails or the client takes nothing within the send time-out.
asio::awaitable<void> writeStream(std::shared_ptr<Connection> self, Reply& reply) {
  Connection& c = *self;
  const std::weak_ptr<Connection> weak = self;
  const auto executor = c.socket.get_executor();
  const StreamWake wake = [weak, executor] {
    asio::post(executor, [weak] {
      if (const auto conn = weak.lock()) {
        conn->woken = true;
        conn->streamTimer.cancel();
        if (conn->streamWaitsOnSocket) {
          beast::error_code ignored;
          conn->socket.cancel(ignored);
        }
      }
    });
  };
  for (;;) {
    c.woken = false;
    StreamStep step = reply.streamBody(wake);
    if (!step.bytes.empty()) {
      const bool sent = co_await writeAll(c, step.bytes);
      if (!sent) co_return;
    }
    if (step.end) co_return;
    if (c.woken) continue;
    if (c.gone.load()) {
      c.streamTimer.expires_at(step.next);
      co_await c.streamTimer.async_wait(kAwait);
      continue;
    }
    // Until the next step or a wake, the socket is watched: the client's
    // leaving wakes the stream at once.
    c.streamWaitsOnSocket = true;
    c.expired = false;
    c.setDeadline(step.next);
    if (c.tls) {
      // Over TLS the session reads, and what it decrypts is thrown away;
      // its closing alert, the end of the stream or a failure is the
      // leaving.
      char sink[512];
      auto [ec, n] = co_await c.tls->readSome(asio::buffer(sink));
      c.streamWaitsOnSocket = false;
      c.setDeadline(Clock::time_point::max());
      if (!ec || c.woken || c.expired) continue;
      markGone(c);
      continue;
    }
    auto [ec] = co_await c.socket.async_wait(tcp::socket::wait_read, kAwait);
    c.streamWaitsOnSocket = false;
    c.setDeadline(Clock::time_point::max());
    if (c.woken || c.expired) continue;
    if (ec || !takeWhatCame(c, nullptr)) markGone(c);
  }
}

// Serves the connection until it ends, or parks when it is idle.
asio::awaitable<void> Server::serve(std::shared_ptr<Connection> self) {
  Connection& c = *self;
  struct Leave {
    std::shared_ptr<Connection> c;
    ~Leave() {
      if (!c->parked) c->server.end(*c);
    }
  } leave{self};

  const ClientGone clientGone = [weak = std::weak_ptr<Connection>(self)] {
    const auto conn = weak.lock();
    return !conn || conn->gone.load();
  };
  RequestReader& reader = c.reader;

  if (!c.tlsDecided) {
    switch (co_await startTlsIfAsked(c, tls_)) {
      case Start::serve:
        break;
      case Start::park:
        park(std::move(self));
        co_return;
      case Start::end:
        co_return;
    }
  }
  for (;;) {
    RequestParser parser(limits_.headerFields);
    const std::optional<ReadResult> next = co_await readRequest(c, reader, parser);
    if (!next) {
      park(std::move(self));
      co_return;
    }
    const ReadResult read = *next;
    std::optional<http::status> refusal;
    switch (read) {
      case ReadResult::ended:
        co_return;
      case ReadResult::refused:
        refusal = reader.refusal();
        break;
      case ReadResult::timedOut:
        refusal = http::status::request_timeout;
        break;
      case ReadResult::request:
      case ReadResult::bodyTooLarge:
        break;
    }
    if (refusal) {
      // The HTTP layer's plain reply, then the connection closes.
      Reply reply = plainErrorReply(*refusal);
      const std::string bytes = serialize(reply.response, false);
      const bool sent = co_await writeAll(c, bytes);
      if (sent) co_await lingeringClose(c);
      co_return;
    }
    // A body left unread ends the connection after the reply.
    const bool keepAlive = read == ReadResult::request && parser.keep_alive();
    Reply reply = respond(parser.get(), keepAlive, router_, clientGone);
    if (reply.pending) {
      co_await awaitPending(c, reader, *reply.pending);
      reply = resume(parser.get(), keepAlive, std::move(reply), clientGone);
    }
    bool wrote = false;
    if (!reply.noReply) {
      const bool headerOnly = reply.headersOnly || reply.streamBody != nullptr;
      const std::string bytes = serialize(reply.response, headerOnly);
      // A reply mostly goes at once: then without the wait writeAll sets up.
      std::string_view rest = bytes;
      wrote = c.tls != nullptr || writeWhatFits(c, rest);
      if (wrote && !rest.empty()) wrote = co_await writeAll(c, rest);
      if (wrote && reply.streamBody) co_await writeStream(self, reply);
    }
    if (reply.afterWrite) reply.afterWrite();
    reply.afterWrite = nullptr;
    if (!reply.keepOpen) {
      if (wrote) co_await lingeringClose(c);
      co_return;
    }
    if (!wrote) co_return;
    if (reader.shrink()) giveMemoryBack();
  }
}

void Server::open(tcp::socket socket, Clock::time_point accepted) {
  auto self = std::make_shared<Connection>(std::move(socket), *this);
  enter(*self);
  beast::error_code ignored;
  self->socket.non_blocking(true, ignored);
  // A client that has sent nothing yet costs no coroutine until it does.
  if (!peekFirstByte(*self, accepted).came) {
    park(std::move(self));
    return;
  }
  spawn(std::move(self));
}

void Server::spawn(std::shared_ptr<Connection> self) {
  asio::co_spawn(io_, serve(std::move(self)), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      logDropped(e.what());
    } catch (...) {
      logDropped("unknown exception");
    }
  });
}

void Server::park(std::shared_ptr<Connection> self) {
  Connection& c = *self;
  c.parked = true;
  c.reader.release();
  c.socket.async_wait(tcp::socket::wait_read,
                      [this, self = std::move(self)](const beast::error_code& ec) mutable {
                        Connection& conn = *self;
                        conn.parked = false;
                        // Cancelled: its idle deadline passed or it was closed
                        // to make room.
                        if (ec) {
                          end(conn);
                          return;
                        }
                        conn.readable = true;
                        spawn(std::move(self));
                      });
}

void Server::end(Connection& c) {
  if (c.ended) return;
  c.ended = true;
  c.watchdog.cancel();
  c.streamTimer.cancel();
  leave(c);
  // A large request's memory goes back to the system once it is freed, and
  // so does that of a burst of connections once the last of them has gone:
  // their buffers and frames, freed, would otherwise stay in the heap for
  // good. A few connections at a time (a desk's tabs, a client that opens
  // one per request) leave little to give back, and are not worth a trim.
  const bool burstOver = open_.empty() && peak_ >= kBurstWorthATrim;
  if (burstOver) peak_ = 0;
  if (c.reader.shrink() || burstOver) giveMemoryBack();
}

void Server::sweepIdleBuffersSoon() {
  if (sweeping_) return;
  sweeping_ = true;
  asio::co_spawn(io_, sweepIdleBuffers(), asio::detached);
}

asio::awaitable<void> Server::sweepIdleBuffers() {
  for (bool waiting = true; waiting;) {
    sweep_.expires_after(limits_.idleBufferTime);
    co_await sweep_.async_wait(kAwait);
    const auto now = Clock::now();
    waiting = false;
    for (Connection* c : open_) {
      if (!c->waitsWithBuffer || c->bufferTakenBack) continue;
      if (now - c->idleSince < limits_.idleBufferTime) {
        waiting = true;
        continue;
      }
      c->bufferTakenBack = true;
      beast::error_code ignored;
      c->socket.cancel(ignored);
    }
  }
  sweeping_ = false;
}

void Server::enter(Connection& c) {
  c.place = open_.insert(open_.end(), &c);
  peak_ = std::max(peak_, open_.size());
}

void Server::leave(Connection& c) {
  open_.erase(c.place);
  if (!c.evicted) counted_.fetch_sub(1);
  if (onLeave_) onLeave_();
}

Connection* Server::oldestIdle() const {
  Connection* oldest = nullptr;
  for (Connection* c : open_) {
    if (c->idle && !c->evicted && (oldest == nullptr || c->idleSince < oldest->idleSince)) {
      oldest = c;
    }
  }
  return oldest;
}

std::optional<Clock::time_point> Server::oldestIdleSince() const {
  const Connection* oldest = oldestIdle();
  if (oldest == nullptr) return std::nullopt;
  return oldest->idleSince;
}

bool Server::closeOldestIdle() {
  Connection* oldest = oldestIdle();
  if (oldest == nullptr) return false;
  oldest->evicted = true;
  counted_.fetch_sub(1);
  beast::error_code ignored;
  oldest->socket.cancel(ignored);
  return true;
}

// Runs f on the loop of server and gives its result back on the caller's.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> onLoopOf(Server& server, F f) {
  using Result = std::invoke_result_t<F&>;
  co_return co_await asio::co_spawn(
      server.executor(), [f]() mutable -> asio::awaitable<Result> { co_return f(); },
      asio::use_awaitable);
}

void Loops::add(Server& server) {
  server.onLeave([this] {
    if (waiting_.load()) asio::post(io_, [this] { room_.cancel(); });
  });
  servers_.push_back(&server);
}

std::size_t Loops::total() const {
  std::size_t n = 0;
  for (const Server* server : servers_) n += server->counted();
  return n;
}

Server& Loops::fewest() const {
  Server* fewest = servers_.front();
  for (Server* server : servers_) {
    if (server->counted() < fewest->counted()) fewest = server;
  }
  return *fewest;
}

asio::awaitable<void> Loops::makeRoom() {
  while (total() >= cap_) {
    Server* owner = nullptr;
    Clock::time_point since{};
    for (Server* server : servers_) {
      const auto idle = co_await onLoopOf(*server, [server] { return server->oldestIdleSince(); });
      if (idle && (owner == nullptr || *idle < since)) {
        owner = server;
        since = *idle;
      }
    }
    // It may have taken a request meanwhile: then the next look finds
    // another.
    if (owner != nullptr &&
        co_await onLoopOf(*owner, [owner] { return owner->closeOldestIdle(); })) {
      continue;
    }
    // None idle: wait until a connection ends. Both listeners may wait
    // here: only the first sets the timer, since setting it cancels the
    // waits already there.
    waiting_.store(true);
    if (total() < cap_) {
      if (roomWaiters_ == 0) waiting_.store(false);
      continue;
    }
    if (roomWaiters_++ == 0) room_.expires_at(Clock::time_point::max());
    co_await room_.async_wait(kAwait);
    if (--roomWaiters_ == 0) waiting_.store(false);
  }
}

asio::awaitable<Error> Loops::acceptLoop(Listener& listener) {
  asio::steady_timer pauseTimer(io_);
  int failures = 0;
  for (;;) {
    Server& target = fewest();
    Accepted accepted = co_await acceptNext(listener, target.executor());
    if (!accepted.socket) {
      if (!accepted.passing) co_return Error{accepted.failure};
      const auto pause = acceptPause(++failures);
      logLine(acceptRetryLine(accepted.failure, formatPause(pause)));
      pauseTimer.expires_after(pause);
      co_await pauseTimer.async_wait(kAwait);
      continue;
    }
    failures = 0;
    // Past the cap the new connection waits for room, and the next accept
    // with it.
    co_await makeRoom();
    target.charge();
    asio::post(target.executor(),
               [&target, socket = std::move(*accepted.socket), at = Clock::now()]() mutable {
                 target.open(std::move(socket), at);
               });
  }
}

}  // namespace

std::chrono::milliseconds acceptPause(int failures) {
  std::chrono::milliseconds pause{5};
  for (int i = 1; i < failures && pause < std::chrono::seconds(1); ++i) pause *= 2;
  return std::min<std::chrono::milliseconds>(pause, std::chrono::seconds(1));
}

void serveConnection(tcp::socket& socket, const Router& router, const ServerLimits& limits,
                     TlsContext* tls) {
  auto& io = static_cast<asio::io_context&>(socket.get_executor().context());
  Server server(io, router, limits, tls);
  server.charge();
  server.open(std::move(socket), Clock::now());
  io.restart();
  io.run();
}

Error serve(std::int64_t port, const Router& router, const ServerLimits& limits, TlsContext* tls) {
  if (port < 0 || port > 65535) {
    return {"listen tcp: address " + std::to_string(port) + ": invalid port"};
  }
  asio::io_context io(1);
  Expected<Listeners> listeners = listenOnLoopback(io, static_cast<std::uint16_t>(port));
  if (!listeners) return listeners.error();
  ServerLimits bounded = limits;
  bounded.connections = connectionRoom(limits.connections);
  Server server(io, router, bounded, tls);
  Loops loops(io, bounded.connections);
  loops.add(server);

  // A second event loop on a thread of its own serves connections too, so
  // that the service can use a second core, when the limits or the
  // processors ask for one. Without room for the thread (a tight address
  // space), the first loop serves them all. The thread is stopped and joined
  // before the loops go.
  asio::io_context io2(1);
  Server server2(io2, router, bounded, tls);
  auto work = asio::make_work_guard(io2);
  std::thread second;
  const unsigned threads =
      limits.eventThreads != 0 ? limits.eventThreads : eventThreadsFor(usableProcessors());
  if (threads >= 2 && bounded.connections >= 2) {
    try {
      second = std::thread([&io2] { io2.run(); });
      loops.add(server2);
    } catch (const std::system_error&) {
    }
  }
  struct Join {
    asio::io_context& io;
    std::thread& thread;
    ~Join() {
      io.stop();
      if (thread.joinable()) thread.join();
    }
  } join{io2, second};

  std::optional<Error> failed;
  asio::co_spawn(
      io, loops.acceptLoop(*listeners->ipv4), [&](std::exception_ptr error, Error result) {
        failed = error ? Error{acceptFailedText(listeners->ipv4->address)} : std::move(result);
        io.stop();
      });
  if (listeners->ipv6) {
    Listener& v6 = *listeners->ipv6;
    asio::co_spawn(io, loops.acceptLoop(v6), [&v6](std::exception_ptr error, Error result) {
      const std::string text = error ? acceptFailedText(v6.address) : result.text;
      logLine(noLongerServedLine(v6.address, text));
    });
  }
  io.run();
  return failed ? *failed : Error{acceptStoppedText(listeners->ipv4->address)};
}

}  // namespace ordivex
