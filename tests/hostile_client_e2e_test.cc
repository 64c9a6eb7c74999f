// The HTTP layer against a hostile program on the same computer: raw sockets
// against the real binary, one test for each way such a client could hurt
// the service, with the service's memory and threads read from /proc.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "service_fixture.h"
#include "service_process.h"

namespace ordivex::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Figures of a sanitizer build say nothing about the service's own memory.
constexpr bool kSanitized = ORDIVEX_SANITIZED;

// A field of /proc/<pid>/status ("VmRSS" in KiB, "Threads").
long procStatus(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// The bytes sent to the service at port that it has not read yet: the
// receive queues of its connections, from /proc/net/tcp and tcp6.
long unreadBytes(int port) {
  long total = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      fields >> slot >> local >> remote >> state >> queues;
      const auto colon = local.rfind(':');
      if (colon == std::string::npos || state != "01") continue;  // established only
      if (std::stol(local.substr(colon + 1), nullptr, 16) != port) continue;
      total += std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
  }
  return total;
}

// A raw client connection, to 127.0.0.1 or [::1].
class Raw {
 public:
  explicit Raw(int port, bool v6 = false) {
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int rc;
    if (v6) {
      sockaddr_in6 sa{};
      sa.sin6_family = AF_INET6;
      sa.sin6_port = htons(static_cast<uint16_t>(port));
      sa.sin6_addr = in6addr_loopback;
      rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } else {
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<uint16_t>(port));
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    if (rc != 0) close();
  }
  ~Raw() { close(); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Sends all the bytes; false when the service closed or reset first.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Sends `size` more bytes of c, in pieces, until the service stops taking them.
  void stream(char c, std::size_t size) {
    const std::string piece(64 << 10, c);
    for (std::size_t sent = 0; sent < size; sent += piece.size()) {
      if (!send(piece)) return;
    }
  }
  // What the service sends until it closes the connection, or until limit;
  // *closed tells which.
  std::string readUntilClosed(bool* closed, std::chrono::milliseconds limit = 10s) {
    std::string got;
    *closed = false;
    const auto end = Clock::now() + limit;
    char buf[16384];
    while (Clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) continue;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        *closed = true;
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int fd_ = -1;
};

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The HTTP layer's own reply: plain text, its status as the body, closing.
std::string plainReply(const std::string& status) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=utf-8\r\n" +
         "Connection: close\r\nContent-Length: " + std::to_string(status.size()) + "\r\n\r\n" +
         status;
}

class HostileClientE2E : public ServiceFixture {
 protected:
  void start(ProcessOptions o = {}) {
    ASSERT_NO_FATAL_FAILURE(startProcess(std::move(o)));
    ASSERT_GT(rss(), 0) << "no figures for the service's process";
    // One request first, so that the idle figures include what serving takes.
    ASSERT_TRUE(roundTrip(port_, rawRequest("GET", "/health", port_)));
    std::this_thread::sleep_for(200ms);
    idleRss_ = rss();
    idleThreads_ = threads();
    idleFds_ = openDescriptors();
  }
  void startShortLimits(ProcessOptions o = {}) {
    o.program = ORDIVEX_SHORT_LIMITS_BINARY;
    start(std::move(o));
  }
  // With a dialog that touches dialogBin_/started and stays up until its
  // page goes.
  void startShortLimitsWithWaitingDialog() {
    const std::string started = dialogBin_.path() + "/started";
    ASSERT_NO_FATAL_FAILURE(
        writeFakeDialog(dialogBin_.path(), "#!/bin/sh\ntouch '" + started + "'\nexec sleep 60\n"));
    ProcessOptions o;
    o.env["PATH"] = dialogBin_.path() + ":/usr/bin:/bin";
    ASSERT_NO_FATAL_FAILURE(startShortLimits(o));
  }
  long rss() const { return procStatus(service_->pid(), "VmRSS"); }
  long threads() const { return procStatus(service_->pid(), "Threads"); }
  // The service's open descriptors: its connections and a few of its own.
  long openDescriptors() const {
    long n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator
             it("/proc/" + std::to_string(service_->pid()) + "/fd", ec),
         end;
         !ec && it != end; it.increment(ec)) {
      ++n;
    }
    return n;
  }
  // With one request waiting for its dialog: its connection and the read ends
  // of the dialog's output and error pipes. The dialog may start running
  // before the service has closed the pipes' writing ends, so a count taken
  // at once may hold more.
  void descriptorsWithTheDialogUp(long* count) const {
    *count = idleFds_ + 3;
    ASSERT_TRUE(eventually([&] { return openDescriptors() == *count; }, 5s)) << openDescriptors();
  }
  std::string head(const std::string& method, const std::vector<std::string>& headers) const {
    std::string r = rawRequest(method, "/health", port_, headers);
    return r.substr(0, r.size() - 2);  // without the blank line
  }
  // Sends bytes on a new connection and reads until the service closes it.
  std::string exchange(const std::string& bytes, bool* closed) {
    Raw c(port_);
    EXPECT_TRUE(c.ok());
    c.send(bytes);
    return c.readUntilClosed(closed);
  }
  void expectServing() {
    ASSERT_TRUE(service_->running()) << service_->stderrText();
    auto r = roundTrip(port_, rawRequest("GET", "/health", port_));
    ASSERT_TRUE(r) << service_->stderrText();
    EXPECT_EQ(r->status, 200);
  }

  TempDir dialogBin_;
  long idleRss_ = 0;
  long idleThreads_ = 0;
  long idleFds_ = 0;
};

// 1. Chunk framing that never ends is refused once it passes its budget; the
// service does not hold what the client keeps sending.
TEST_F(HostileClientE2E, EndlessChunkFramingGets400AndCostsNoMemory) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string chunked = head("POST", {"Transfer-Encoding: chunked"}) + "\r\n";
  const struct {
    const char* what;
    std::string start;
  } cases[] = {
      {"chunk extension", chunked + "1;"},
      {"trailer", chunked + "0\r\nX: "},
  };
  for (const auto& c : cases) {
    Raw conn(port_);
    ASSERT_TRUE(conn.send(c.start));
    std::thread flood([&conn] { conn.stream('a', 64u << 20); });
    bool closed = false;
    const std::string got = conn.readUntilClosed(&closed, 20s);
    const long during = rss();
    flood.join();
    EXPECT_EQ(withoutDate(got), plainReply("400 Bad Request")) << c.what;
    EXPECT_TRUE(closed) << c.what;
    std::cout << "[ figures  ] " << c.what << ": VmRSS " << during << " KiB under attack, "
              << idleRss_ << " KiB idle\n";
    // 64 MiB sent: held, they would show many times over.
    if (!kSanitized) {
      EXPECT_LT(during, idleRss_ + 8 * 1024) << c.what << ", idle " << idleRss_;
    }
  }
  expectServing();
}

// 2. Framing that two readers could take differently is refused and the
// connection closed: what follows is never answered as a request.
TEST_F(HostileClientE2E, AmbiguousFramingIsRefusedAndTheConnectionClosed) {
  const std::string next = rawRequest("GET", "/health", 0);
  ASSERT_NO_FATAL_FAILURE(start());
  const struct {
    std::vector<std::string> headers;
    std::string body;
    std::string status;
  } cases[] = {
      {{"Transfer-Encoding: gzip"}, "", "400 Bad Request"},
      {{"Transfer-Encoding: chunked, gzip"}, "", "400 Bad Request"},
      {{"Transfer-Encoding: xchunked"}, "", "400 Bad Request"},
      {{"Transfer-Encoding: chunked", "Transfer-Encoding: chunked"}, "", "400 Bad Request"},
      {{"Transfer-Encoding: gzip", "Content-Length: 4"}, "abcd", "400 Bad Request"},
      {{"Content-Length: 4", "Transfer-Encoding: gzip"}, "abcd", "400 Bad Request"},
      {{"Transfer-Encoding: chunked", "Content-Length: 4"}, "abcd", "400 Bad Request"},
      {{"Transfer-Encoding: gzip, chunked"}, "0\r\n\r\n", "501 Not Implemented"},
      {{"Content-Length: 18446744073709551615"}, "", "400 Bad Request"},
      {{"Transfer-Encoding: chunked"}, "ffffffffffffffff\r\n", "400 Bad Request"},
  };
  for (const auto& c : cases) {
    const std::string bytes = head("POST", c.headers) + "\r\n" + c.body + next;
    bool closed = false;
    const std::string got = exchange(bytes, &closed);
    EXPECT_EQ(withoutDate(got), plainReply(c.status)) << bytes;
    EXPECT_TRUE(closed) << bytes;
  }
  // A body over 1 MiB is not read: the reply comes at once, then the close.
  const std::string big = std::to_string(2u << 20);
  bool closed = false;
  std::string got = exchange(head("POST", {"Content-Length: " + big}) + "\r\n", &closed);
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
  EXPECT_NE(got.find("\r\nConnection: close\r\n"), std::string::npos) << got;
  EXPECT_TRUE(closed);
  // The same for a chunked body that keeps coming.
  Raw conn(port_);
  ASSERT_TRUE(conn.send(head("POST", {"Transfer-Encoding: chunked"}) + "\r\n"));
  std::thread flood([&conn] {
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'b') + "\r\n";
    for (int i = 0; i < 64 && conn.send(chunk); ++i) {
    }
  });
  got = conn.readUntilClosed(&closed, 20s);
  flood.join();
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got.substr(0, 200);
  EXPECT_EQ(count(got, "HTTP/1.1"), 1u);
  EXPECT_TRUE(closed);
  expectServing();
}

// 3. A path whose redirect would not fit a header gets the HTTP layer's 414,
// not a silent close.
TEST_F(HostileClientE2E, PathTooLongForItsRedirectGets414) {
  ASSERT_NO_FATAL_FAILURE(start());
  bool closed = false;
  const std::string got =
      exchange("GET //health?" + std::string(65530, 'a') +
                   " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n",
               &closed);
  EXPECT_EQ(withoutDate(got), plainReply("414 URI Too Long"));
  EXPECT_TRUE(closed);
  EXPECT_EQ(service_->stderrText().find("http: "), std::string::npos) << service_->stderrText();
  expectServing();
}

// 4. Header blocks at the limit, many at once: too many fields get 431, and
// the memory they took goes back to the system once their connections end.
TEST_F(HostileClientE2E, LargeHeadersCostBoundedMemoryGivenBackAfter) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::string fields;
  for (int i = 0; i < 262000; ++i) fields += "X:\r\n";
  const std::string manyFields = head("GET", {}) + fields + "\r\n";
  ASSERT_LT(manyFields.size(), 1u << 20);
  constexpr int kClients = 60;
  {
    std::vector<std::thread> clients;
    std::atomic<int> refused{0};
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&] {
        bool closed = false;
        Raw c(port_);
        c.send(manyFields);
        const std::string got = c.readUntilClosed(&closed, 30s);
        if (withoutDate(got) == plainReply("431 Request Header Fields Too Large") && closed) {
          ++refused;
        }
      });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(refused.load(), kClients);
  }
  // Unfinished header blocks held open together: first short ones, whose
  // figure is what a connection costs whatever its header (a thread, under
  // Wine about 1 MiB of Wine's own per thread), then ones of nearly 1 MiB.
  // Each figure is read once the service has read every byte sent to it.
  const auto hold = [&](std::size_t headerBytes) -> long {
    const long threadsBefore = threads();
    std::vector<std::unique_ptr<Raw>> held;
    const std::string unfinished = head("GET", {"X: " + std::string(headerBytes, 'h')});
    for (int i = 0; i < kClients; ++i) {
      held.push_back(std::make_unique<Raw>(port_));
      if (!held.back()->send(unfinished)) return -1;
    }
    if (!eventually([&] { return unreadBytes(port_) == 0; }, 60s)) return -1;
    long figure = rss();
    // The last pages a thread touches show a moment after its read.
    eventually([&] {
      std::this_thread::sleep_for(100ms);
      const long now = rss();
      const bool steady = now == figure;
      figure = now;
      return steady;
    });
    // Closed, and their threads gone, before the next figure.
    held.clear();
    if (!eventually([&] { return threads() <= threadsBefore; }, 60s)) return -1;
    return figure;
  };
  const long perConnection = hold(100);
  ASSERT_GT(perConnection, 0) << "the short headers were not all read";
  const long during = hold((1 << 20) - 200);
  ASSERT_GT(during, 0) << "the large headers were not all read";
  std::cout << "[ figures  ] " << kClients << " unfinished 1 MiB headers: VmRSS " << during
            << " KiB, " << perConnection << " KiB with short ones, " << idleRss_ << " KiB idle\n";
  // About 1 MiB each while held: bounded by the header limit.
  if (!kSanitized) {
    EXPECT_LT(during, perConnection + kClients * 1536) << "short ones " << perConnection;
  }
  // All closed: back within twice the idle figure (the attack held 60 MiB;
  // before the memory was given back, gigabytes stayed).
  long after = 0;
  const bool back = eventually(
      [&] {
        after = rss();
        return after <= 2 * idleRss_;
      },
      60s);
  std::cout << "[ figures  ] after the attacks: VmRSS " << after << " KiB, " << idleRss_
            << " KiB idle\n";
  if (!kSanitized) {
    EXPECT_TRUE(back) << "idle " << idleRss_ << " KiB, after " << after << " KiB";
  }
  expectServing();
}

// 5a. Time-outs: an idle connection is closed, a header or a body that
// stalls gets 408, and the threads they held end; the time a handler takes
// is not cut. The limits are shortened for the test (1 s for a header and a
// body, 2 s idle).
TEST_F(HostileClientE2E, TimeOutsEndStalledConnectionsButNotHandlers) {
  TempDir bin;
  // A dialog that answers "refused" after 3 s, longer than every limit.
  ASSERT_NO_FATAL_FAILURE(writeFakeDialog(bin.path(), "#!/bin/sh\nsleep 3\nexit 1\n"));
  ProcessOptions o;
  o.env["PATH"] = bin.path() + ":/usr/bin:/bin";
  ASSERT_NO_FATAL_FAILURE(startShortLimits(o));
  const std::string post = head("POST", {"Content-Length: 10"}) + "\r\nabc";
  const struct {
    const char* what;
    std::string bytes;
    std::string reply;
  } cases[] = {
      {"idle after a request", rawRequest("GET", "/nope", port_), ""},
      {"nothing sent", "", ""},
      {"half a header", "GET /health HTTP/1.1\r\nHo", plainReply("408 Request Timeout")},
      {"stalled body", post, plainReply("408 Request Timeout")},
  };
  for (const auto& c : cases) {
    bool closed = false;
    std::string got = exchange(c.bytes, &closed);
    if (c.reply.empty() && !c.bytes.empty())
      got = got.substr(got.find("404 page not found\n") + 19);
    EXPECT_EQ(withoutDate(got), c.reply) << c.what;
    EXPECT_TRUE(closed) << c.what;
  }
  // A body that keeps coming, a byte well within each stall limit, still
  // has its overall time (2 s): 408 long before its 100 bytes are in.
  {
    Raw trickle(port_);
    ASSERT_TRUE(trickle.send(head("POST", {"Content-Length: 100"}) + "\r\n"));
    std::atomic<bool> stop{false};
    std::thread feed([&] {
      for (int i = 0; i < 100 && !stop.load(); ++i) {
        std::this_thread::sleep_for(300ms);
        if (!trickle.send("x")) break;
      }
    });
    bool closed = false;
    const std::string got = trickle.readUntilClosed(&closed, 20s);
    stop.store(true);
    feed.join();
    EXPECT_EQ(withoutDate(got), plainReply("408 Request Timeout")) << "a trickling body";
    EXPECT_TRUE(closed);
  }
  // Idle connections hold no thread, and the idle limit ends them.
  {
    std::vector<std::unique_ptr<Raw>> idle;
    for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<Raw>(port_));
    EXPECT_TRUE(eventually([&] { return openDescriptors() >= idleFds_ + 100; }, 60s))
        << openDescriptors();
    EXPECT_EQ(threads(), idleThreads_);
    EXPECT_TRUE(eventually([&] { return openDescriptors() <= idleFds_; }, 60s))
        << openDescriptors() << " descriptors, " << idleFds_ << " idle";
    for (auto& c : idle) {
      bool closed = false;
      c->readUntilClosed(&closed, 1s);
      EXPECT_TRUE(closed);
    }
  }
  // A dialog of 3 s: its reply still comes.
  HttpClient c(port_);
  ASSERT_TRUE(
      c.send(rawRequest("POST", "/pair", port_, {"Origin: " + kTestOrigin, "Content-Length: 0"})));
  const auto before = Clock::now();
  auto r = c.read(false, 20s);
  ASSERT_TRUE(r) << service_->stderrText();
  EXPECT_EQ(r->status, 403) << r->raw;
  EXPECT_GE(Clock::now() - before, 2500ms);
  expectServing();
}

// A kept-alive connection keeps its read buffer for a moment between
// requests (100 ms with the short limits) and then waits without it: its
// next request is served either way, sent whole or in pieces, until the
// idle limit (2 s) ends the connection.
TEST_F(HostileClientE2E, KeptAliveConnectionIsServedBeforeAndAfterItsBufferGoesBack) {
  ASSERT_NO_FATAL_FAILURE(startShortLimits());
  const std::string request = rawRequest("GET", "/health", port_);
  const struct {
    const char* what;
    std::chrono::milliseconds pause;
    std::size_t split;  // the request's bytes sent before a short pause; 0: whole
  } cases[] = {
      {"at once", 0ms, 0},
      {"at once, in two pieces", 0ms, 7},
      {"after the buffer went back", 500ms, 0},
      {"after the buffer went back, in two pieces", 500ms, 20},
      {"after the buffer went back, one byte first", 500ms, 1},
  };
  HttpClient c(port_);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.send(request));
  ASSERT_TRUE(c.read());
  for (const auto& k : cases) {
    std::this_thread::sleep_for(k.pause);
    if (k.split > 0) {
      ASSERT_TRUE(c.send(std::string_view(request).substr(0, k.split))) << k.what;
      std::this_thread::sleep_for(50ms);
      ASSERT_TRUE(c.send(std::string_view(request).substr(k.split))) << k.what;
    } else {
      ASSERT_TRUE(c.send(request)) << k.what;
    }
    const auto r = c.read();
    ASSERT_TRUE(r) << k.what << "\n" << service_->stderrText();
    EXPECT_EQ(r->status, 200) << k.what;
  }
  EXPECT_TRUE(c.closedByPeer(10s)) << "the idle limit ends the connection";
  EXPECT_EQ(threads(), idleThreads_);
  expectServing();
}

// 5b. A low soft descriptor limit is raised to the hard one at start, so that
// idle connections of another program do not lock /health out.
TEST_F(HostileClientE2E, SoftDescriptorLimitIsRaised) {
  ProcessOptions o;
  o.softOpenFiles = 64;
  ASSERT_NO_FATAL_FAILURE(start(o));
  std::ifstream in("/proc/" + std::to_string(service_->pid()) + "/limits");
  std::string line;
  while (std::getline(in, line) && line.rfind("Max open files", 0) != 0) {
  }
  std::istringstream fields(line.substr(std::string("Max open files").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, hard) << line;
  EXPECT_NE(soft, "64") << line;
  // 150 connections at once, each of them served.
  std::vector<std::unique_ptr<HttpClient>> open;
  for (int i = 0; i < 150; ++i) {
    open.push_back(std::make_unique<HttpClient>(port_));
    ASSERT_TRUE(open.back()->send(rawRequest("GET", "/health", port_))) << i;
  }
  for (auto& c : open) {
    auto r = c->read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  expectServing();
  EXPECT_EQ(service_->stderrText().find("Accept error"), std::string::npos);
}

// 5c. Connections cost no thread: with no address space left for another
// thread's stack, connections are still taken and served.
TEST_F(HostileClientE2E, ConnectionsNeedNoThread) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer build reserves far more address space";
  ProcessOptions o;
  o.maxAddressSpace = 160L << 20;
  ASSERT_NO_FATAL_FAILURE(start(o));
  std::vector<std::unique_ptr<Raw>> open;
  for (int i = 0; i < 40; ++i) {
    open.push_back(std::make_unique<Raw>(port_));
    ASSERT_TRUE(open.back()->send(rawRequest("GET", "/health", port_, {"Connection: close"})));
  }
  for (auto& c : open) {
    bool closed = false;
    const std::string reply = c->readUntilClosed(&closed);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(threads(), idleThreads_);
  EXPECT_EQ(service_->stderrText().find("http: "), std::string::npos) << service_->stderrText();
  expectServing();
}

// 5d. A client that sends and never reads (a flood of pipelined requests)
// is closed once its replies have waited the send time-out (1 s here) for
// it; the others are answered meanwhile. (A stream whose reader stopped:
// SendTimeOutTest in the unit tests.)
TEST_F(HostileClientE2E, ClientThatNeverReadsIsClosedAfterTheSendTimeOut) {
  ASSERT_NO_FATAL_FAILURE(startShortLimits());
  Raw flood(port_);
  ASSERT_TRUE(flood.ok());
  // Requests until the service stops taking them (its replies fill both
  // sides' buffers), sent without blocking.
  const std::string request = rawRequest("GET", "/health", port_) + rawRequest("GET", "/x", port_);
  std::string burst;
  while (burst.size() < (64u << 10)) burst += request;
  std::size_t sent = 0;
  for (const auto end = Clock::now() + 10s; Clock::now() < end;) {
    const ssize_t n = ::send(flood.fd(), burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;  // closed already
    // Full: wait a little in case the service frees room again.
    pollfd p{flood.fd(), POLLOUT, 0};
    if (::poll(&p, 1, 300) == 0) break;
  }
  EXPECT_GT(sent, 64u << 10);
  // The service still answers others meanwhile.
  expectServing();
  // The flooding connection goes within the send time-out and some slack.
  EXPECT_TRUE(eventually([&] { return openDescriptors() <= idleFds_; }, 10s))
      << openDescriptors() << " descriptors, " << idleFds_ << " idle";
  bool closed = false;
  flood.readUntilClosed(&closed, 20s);
  EXPECT_TRUE(closed);
  expectServing();
}

// 5e. Thousands of idle keep-alive connections hold no thread, and /health
// is still answered among them.
TEST_F(HostileClientE2E, TwoThousandIdleConnectionsHoldNoThread) {
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_cur < 2200 && lim.rlim_max >= 2200) {
    lim.rlim_cur = lim.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
  }
  if (lim.rlim_cur < 2200) GTEST_SKIP() << "no room for 2000 descriptors";
  ASSERT_NO_FATAL_FAILURE(start());
  std::vector<std::unique_ptr<Raw>> idle;
  for (int i = 0; i < 2000; ++i) {
    idle.push_back(std::make_unique<Raw>(port_));
    ASSERT_TRUE(idle.back()->ok()) << i;
    // Each has been served once: keep-alive connections between requests.
    if (i % 10 == 0) {
      ASSERT_TRUE(idle.back()->send(rawRequest("GET", "/health", port_)));
    }
  }
  EXPECT_TRUE(eventually([&] { return openDescriptors() >= idleFds_ + 2000; }, 20s))
      << openDescriptors();
  expectServing();
  EXPECT_EQ(threads(), idleThreads_);
}

// 5f. Past its cap on connections (128 here) the service closes the one idle
// the longest to take a new one; with none idle, the new one waits until
// one ends.
TEST_F(HostileClientE2E, ConnectionCapClosesTheOldestIdleOrWaits) {
  const std::string started = dialogBin_.path() + "/started";
  ASSERT_NO_FATAL_FAILURE(startShortLimitsWithWaitingDialog());
  constexpr int kCap = 128;
  // The oldest idle connection has sent nothing yet, or has been served and
  // then waited past the time it keeps its read buffer.
  for (const bool servedFirst : {false, true}) {
    SCOPED_TRACE(servedFirst ? "the oldest was served first" : "the oldest never sent a byte");
    std::vector<std::unique_ptr<Raw>> idle;
    idle.push_back(std::make_unique<Raw>(port_));
    if (servedFirst) {
      ASSERT_TRUE(idle.front()->send(rawRequest("GET", "/health", port_)));
      pollfd p{idle.front()->fd(), POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 5000), 1) << "its reply";
      char reply[4096];
      ASSERT_GT(::recv(idle.front()->fd(), reply, sizeof reply, 0), 0);
      std::this_thread::sleep_for(300ms);  // past the 100 ms it keeps its buffer
    }
    for (int i = 1; i < kCap; ++i) idle.push_back(std::make_unique<Raw>(port_));
    ASSERT_TRUE(eventually([&] { return openDescriptors() >= idleFds_ + kCap; }, 5s));
    expectServing();  // one more: the oldest idle one made room
    bool closed = false;
    idle.front()->readUntilClosed(&closed, 5s);
    EXPECT_TRUE(closed) << "the oldest idle connection";
    idle.back()->send(rawRequest("GET", "/health", port_, {"Connection: close"}));
    const std::string reply = idle.back()->readUntilClosed(&closed, 5s);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << "the newest one is still served";
    idle.clear();
    ASSERT_TRUE(eventually([&] { return openDescriptors() <= idleFds_; }, 10s));
  }
  // A connection whose request waits (for the dialog) is not idle, however
  // old: the idle one that came next is closed to make room, whichever event
  // thread serves it.
  {
    HttpClient waiting(port_);
    ASSERT_TRUE(waiting.send(
        rawRequest("POST", "/pair", port_, {"Origin: " + kTestOrigin, "Content-Length: 0"})));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(started); }, 10s));
    long withDialog = 0;
    ASSERT_NO_FATAL_FAILURE(descriptorsWithTheDialogUp(&withDialog));
    std::vector<std::unique_ptr<Raw>> idle;
    for (int i = 1; i < kCap; ++i) idle.push_back(std::make_unique<Raw>(port_));
    ASSERT_TRUE(eventually([&] { return openDescriptors() >= withDialog + kCap - 1; }, 5s));
    expectServing();
    // The first of them to close (they are sent nothing: readable is closed).
    std::size_t first = idle.size();
    ASSERT_TRUE(eventually(
        [&] {
          for (std::size_t i = 0; i < idle.size(); ++i) {
            pollfd p{idle[i]->fd(), POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) {
              first = i;
              return true;
            }
          }
          return false;
        },
        5s));
    EXPECT_EQ(first, 0u) << "the oldest idle connection";
    EXPECT_FALSE(waiting.closedByPeer(300ms)) << "the connection whose request waits";
  }
  ASSERT_TRUE(eventually([&] { return openDescriptors() <= idleFds_; }, 10s));
  // None idle: each has begun a request within the last 200 ms (the grace
  // before a request counts as slow). The new one is answered once they
  // end (408, after the 1 s header time-out) or one has had its grace.
  std::vector<std::unique_ptr<Raw>> busy;
  for (int i = 0; i < kCap; ++i) {
    busy.push_back(std::make_unique<Raw>(port_));
    ASSERT_TRUE(busy.back()->send("GET /health HTTP/1.1\r\nHo"));
  }
  ASSERT_TRUE(eventually([&] { return openDescriptors() >= idleFds_ + kCap; }, 5s));
  expectServing();
  for (auto& c : busy) {
    bool closed = false;
    const std::string got = withoutDate(c->readUntilClosed(&closed, 5s));
    EXPECT_TRUE(got.empty() || got == plainReply("408 Request Timeout")) << got;
  }
}

// At the cap, connections that hold their place on purpose (a header or a
// body that hardly moves, a handshake that never ends) give way to a new
// one once they have had their grace (200 ms with the short limits), the
// slowest first and without a reply; a reply that waits for the dialog
// carries on, and the others end as their limits say.
TEST_F(HostileClientE2E, SlowClientsGiveWayAtTheCap) {
  const std::string started = dialogBin_.path() + "/started";
  ASSERT_NO_FATAL_FAILURE(startShortLimitsWithWaitingDialog());
  constexpr int kCap = 128;
  HttpClient waiting(port_);
  ASSERT_TRUE(waiting.send(
      rawRequest("POST", "/pair", port_, {"Origin: " + kTestOrigin, "Content-Length: 0"})));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(started); }, 10s));
  long withDialog = 0;
  ASSERT_NO_FATAL_FAILURE(descriptorsWithTheDialogUp(&withDialog));
  const struct {
    const char* what;
    std::string bytes;
  } kinds[] = {
      {"a header that stopped", "GET /health HTTP/1.1\r\nHo"},
      {"a body that stopped", head("POST", {"Content-Length: 1000000"}) + "\r\nx"},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.what);
    std::vector<std::unique_ptr<Raw>> slow;
    const auto first = Clock::now();
    for (int i = 1; i < kCap; ++i) {
      slow.push_back(std::make_unique<Raw>(port_));
      ASSERT_TRUE(slow.back()->send(kind.bytes));
    }
    ASSERT_TRUE(eventually([&] { return openDescriptors() >= withDialog + kCap - 1; }, 5s));
    std::this_thread::sleep_until(first + 300ms);  // past the grace of the first
    expectServing();
    // Served before any of them could reach its header time (1 s): one was
    // closed for it, without a reply, the slowest as its event thread saw
    // it. The others end with their 408. (On a machine so busy that the
    // header time had passed by then, they made room by ending.)
    const bool beforeTheirTime = Clock::now() - first < 900ms;
    int closedForRoom = 0;
    for (auto& c : slow) {
      bool closed = false;
      const std::string got = withoutDate(c->readUntilClosed(&closed, 5s));
      EXPECT_TRUE(closed);
      if (got.empty()) {
        ++closedForRoom;
      } else {
        EXPECT_EQ(got, plainReply("408 Request Timeout"));
      }
    }
    if (beforeTheirTime) {
      EXPECT_GE(closedForRoom, 1);
    }
    EXPECT_FALSE(waiting.closedByPeer(0ms)) << "the reply that waits for the dialog";
    slow.clear();
    ASSERT_TRUE(eventually([&] { return openDescriptors() <= withDialog; }, 10s));
  }
  EXPECT_FALSE(waiting.closedByPeer(300ms)) << "the reply that waits for the dialog";
}

// 6. The service holds [::1] at its port too, so that no other program
// answers for it at localhost; the Host guard is unchanged.
TEST_F(HostileClientE2E, Ipv6LoopbackIsServedOrItsSquatterNamed) {
  if (!hasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback address";
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string p = std::to_string(port_);
  EXPECT_NE(service_->stderrText().find("[ordivex] écoute aussi sur http://[::1]:" + p + "\n"),
            std::string::npos)
      << service_->stderrText();
  for (const auto& [host, status] :
       std::vector<std::pair<std::string, int>>{{"localhost:" + p, 200}, {"[::1]:" + p, 421}}) {
    Raw c(port_, true);
    ASSERT_TRUE(c.ok());
    c.send("GET /health HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    bool closed = false;
    const std::string got = c.readUntilClosed(&closed);
    EXPECT_EQ(got.rfind("HTTP/1.1 " + std::to_string(status), 0), 0u) << host << ": " << got;
  }

  // Another program holds [::1] at the port: a warning, and 127.0.0.1 is served.
  const int squatter = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(squatter, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  const int port = freePort();
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_port = htons(static_cast<uint16_t>(port));
  sa.sin6_addr = in6addr_loopback;
  ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(squatter, 1), 0);
  TempDir home;
  ProcessOptions o;
  o.env = serviceEnv(home.path(), port);
  ServiceProcess s(o);
  ASSERT_TRUE(s.waitListening(port)) << s.stderrText();
  const std::string q = std::to_string(port);
  EXPECT_NE(s.stderrText().find("[ordivex] attention : http://[::1]:" + q +
                                " non servi, seul 127.0.0.1 l'est (listen tcp [::1]:" + q +
                                ": bind: address already in use)\n"),
            std::string::npos)
      << s.stderrText();
  auto r = roundTrip(port, rawRequest("GET", "/health", port));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  ::close(squatter);
}

// 7. Standard error is a pipe whose reader has gone: the log lines of a
// request are dropped and the service goes on.
TEST_F(HostileClientE2E, LogToAClosedPipeDoesNotKillTheService) {
  TempDir noDialog;
  ProcessOptions o;
  o.stderrToPipe = true;
  o.env["PATH"] = noDialog.path();  // the dialog is missing: /pair logs and refuses
  ASSERT_NO_FATAL_FAILURE(start(o));
  service_->closeStderrPipe();
  auto r = roundTrip(
      port_, rawRequest("POST", "/pair", port_, {"Origin: " + kTestOrigin, "Content-Length: 0"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  std::this_thread::sleep_for(200ms);
  expectServing();
}

}  // namespace
}  // namespace ordivex::testing
