// How soon a page learns that a card went in: over many insertions into a
// vpcd reader of a private pcscd, the time from PC/SC reporting the card
// present (seen by a watcher of its own) to the "readers" event that shows
// it arriving at a client of GET /events, and, in the same run, for a
// baseline page that asks GET /readers every 300 ms. Medians and maxima in
// ms; the insertion itself is seen by pcscd at its next poll of the reader
// (about 400 ms), the same for both.
//
//   sudo build/bench/event_bench [insertions, default 20]
//
// Runs itself through tests/with_pcscd.sh. Not a test: it prints figures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "card/card_service.h"
#include "card_bench_support.h"
#include "endpoints/routes.h"
#include "transport/http_server.h"

namespace {

using namespace std::chrono_literals;
using namespace ordivex::bench;

const std::string_view kCardIn = R"("name":"Virtual PCD 00 00","card":true)";

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

std::string request(std::string_view path, int port) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nOrigin: http://localhost:3000\r\nConnection: close\r\n\r\n";
}

// The whole reply to one GET /readers.
std::string askReaders(int port) {
  const int fd = connectTo(port);
  if (fd < 0) return {};
  const std::string req = request("/readers", port);
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string out;
  char chunk[4096];
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) out.append(chunk, n);
  ::close(fd);
  return out;
}

// A client of GET /events: waits for the event in which the card is in (or
// out) and says when it came.
class StreamClient {
 public:
  explicit StreamClient(int port) : fd_(connectTo(port)) {
    const std::string req = request("/events", port);
    ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
  }
  ~StreamClient() { ::close(fd_); }

  Clock::time_point waitEvent(bool cardIn) {
    for (;;) {
      if (!headerRead_) {
        const std::size_t head = buffer_.find("\r\n\r\n");
        if (head != std::string::npos) {
          buffer_.erase(0, head + 4);
          headerRead_ = true;
        }
      }
      std::size_t end;
      while (headerRead_ && (end = buffer_.find("\n\n")) != std::string::npos) {
        const std::string message = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        if (message.starts_with("event: readers") &&
            (message.find(kCardIn) != std::string::npos) == cardIn) {
          return Clock::now();
        }
      }
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return Clock::now();
      buffer_.append(chunk, n);
    }
  }

 private:
  int fd_;
  bool headerRead_ = false;
  std::string buffer_;
};

// Insertions one after another; `seen(cardIn)` returns when the client has
// learnt the card's state.
std::vector<double> measure(int insertions, SCARDCONTEXT watcher,
                            const std::function<Clock::time_point(bool)>& seen) {
  std::vector<double> delays;
  for (int i = 0; i < insertions; ++i) {
    auto learnt = std::async(std::launch::async, [&] { return seen(true); });
    const pid_t card = startCard();
    const auto present = waitCard(watcher, true);
    delays.push_back(ms(learnt.get() - present));
    stopCard(card);
    waitCard(watcher, false);
    seen(false);
  }
  return delays;
}

}  // namespace

int main(int argc, char** argv) {
  runBesidePcscd(argc, argv);
  const int insertions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  SCARDCONTEXT watcher = 0;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &watcher) != SCARD_S_SUCCESS) {
    std::fputs("event_bench: no PC/SC\n", stderr);
    return 1;
  }
  static ordivex::CardService cards;
  static ordivex::Service service;
  service.settings.listenPort = 18788;
  service.settings.allowedOrigins = {"http://localhost:3000"};
  service.settings.allowNoToken = true;
  service.readerFeed = &cards;
  static const ordivex::Router router = ordivex::buildRouter(service);
  std::thread([] { (void)ordivex::serve(service.settings.listenPort, router); }).detach();
  while (askReaders(service.settings.listenPort).empty()) std::this_thread::sleep_for(10ms);
  const int port = service.settings.listenPort;

  std::vector<double> stream, polling;
  for (int half = 0; half < 2; ++half) {
    const int n = insertions / 2 + (half == 0 ? insertions % 2 : 0);
    {
      StreamClient client(port);
      client.waitEvent(false);
      const auto s = measure(n, watcher, [&](bool in) { return client.waitEvent(in); });
      stream.insert(stream.end(), s.begin(), s.end());
    }
    const auto p = measure(n, watcher, [&](bool in) {
      for (;;) {
        const bool cardIn = askReaders(port).find(kCardIn) != std::string::npos;
        if (cardIn == in) return Clock::now();
        std::this_thread::sleep_for(300ms);
      }
    });
    polling.insert(polling.end(), p.begin(), p.end());
  }
  std::printf("%d insertions each, from PC/SC reporting the card present to the client knowing:\n",
              insertions);
  report("GET /readers every 300 ms", polling, 0, "");
  report("GET /events", stream, median(polling), "the polling page");
  SCardReleaseContext(watcher);
  std::fflush(stdout);
  std::_Exit(0);  // the server thread never ends
}
