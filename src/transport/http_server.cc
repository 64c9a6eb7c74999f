#include "transport/http_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/process_setup.h"
#include "transport/accept_loop.h"
#include "transport/event_loop.h"
#include "transport/http_listener.h"
#include "transport/transport_texts.h"

namespace ordivex {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::chrono::milliseconds acceptPause(int failures) {
  std::chrono::milliseconds pause{5};
  // Stopping at a second also keeps a large count from overflowing: 8 failures give 640 ms, 9
  // reach 1280 ms, cut to 1 s below.
  for (int i = 1; i < failures && pause < std::chrono::seconds(1); ++i) pause *= 2;
  return std::min<std::chrono::milliseconds>(pause, std::chrono::seconds(1));
}

void serveConnection(tcp::socket& socket, const Router& router, const ServerLimits& limits,
                     TlsContext* tls) {
  // Valid only for a socket whose executor belongs to an io_context.
  auto& io = static_cast<asio::io_context&>(socket.get_executor().context());
  EventLoop loop(io, router, limits, tls);
  loop.charge();
  loop.open(std::move(socket), Clock::now());
  // A context that has already run out of work stays stopped, and run() would return at once.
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
  // The loops keep a reference to their limits, so this copy must outlive them.
  ServerLimits bounded = limits;
  bounded.connections = connectionRoom(limits.connections);
  EventLoop first(io, router, bounded, tls);
  AcceptLoop accepting(io, bounded);
  accepting.add(first);

  // A second event loop on a thread of its own serves connections too, so
  // that the service can use a second core, when the limits or the
  // processors ask for one. Without room for the thread (a tight address
  // space), the first loop serves them all. The thread is stopped and joined
  // before the loops go.
  asio::io_context io2(1);
  EventLoop second(io2, router, bounded, tls);
  // Without the guard, run() on the second thread would return before any connection was handed
  // over.
  auto work = asio::make_work_guard(io2);
  std::thread secondThread;
  const unsigned threads =
      limits.eventThreads != 0 ? limits.eventThreads : eventThreadsFor(usableProcessors());
  if (threads >= 2 && bounded.connections >= 2) {
    try {
      secondThread = std::thread([&io2] { io2.run(); });
      // Added only once its thread runs; otherwise connections given to it would wait unserved.
      accepting.add(second);
    } catch (const std::system_error&) {
    }
  }
  struct Join {
    asio::io_context& io;
    std::thread& thread;
    ~Join() {
      // The work guard still holds here, so without stop() the join would never return.
      io.stop();
      if (thread.joinable()) thread.join();
    }
  } join{io2, secondThread};

  std::optional<Error> failed;
  asio::co_spawn(io, accepting.run(*listeners->ipv4), [&](std::exception_ptr error, Error result) {
    failed = error ? Error{acceptFailedText(listeners->ipv4->address)} : std::move(result);
    io.stop();
  });
  if (listeners->ipv6) {
    Listener& v6 = *listeners->ipv6;
    // Its end is only logged: io keeps running for 127.0.0.1.
    asio::co_spawn(io, accepting.run(v6), [&v6](std::exception_ptr error, Error result) {
      const std::string text = error ? acceptFailedText(v6.address) : result.text;
      logLine(noLongerServedLine(v6.address, text));
    });
  }
  io.run();
  return failed ? *failed : Error{acceptStoppedText(listeners->ipv4->address)};
}

}  // namespace ordivex
