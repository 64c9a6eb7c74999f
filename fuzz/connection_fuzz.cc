// Fuzzes the life of one connection against the server's own code on a
// socket pair: its first byte and the TLS start (bytes after a handshake
// record go to OpenSSL), the request loop, waits for a reply, streams,
// parking, the read buffer taken back, evictions and the time-outs, with the
// limits shortened to milliseconds. The input is a script: each step's first
// byte says what the client (or the server's loop) does next, the bytes after
// it what it sends. After the script the client goes; the connection must
// then end, whatever state it was in.
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "card/reader_feed.h"
#include "config/loopback_x509.h"
#include "endpoints/routes.h"
#include "testing/socket_pair.h"
#include "testing/test_service.h"
#include "transport/event_loop.h"
#include "transport/tls_session.h"

namespace {

using namespace ordivex;
using namespace ordivex::testing;
using namespace std::chrono_literals;
namespace asio = boost::asio;

// Readers that change at every look.
class FuzzFeed final : public ReaderFeed {
 public:
  ReaderList snapshot() override { return std::vector<ReaderInfo>{{"R", true, "\x3b"}}; }
  std::unique_ptr<ReaderWatch> watch() override {
    class Watch final : public ReaderWatch {
     public:
      std::optional<ReaderList> next(std::chrono::steady_clock::time_point) override {
        if (looks_++ > 4) return std::nullopt;
        return std::vector<ReaderInfo>{{"R" + std::to_string(looks_), looks_ % 2 == 0, "\x3b"}};
      }
      void notify(std::function<void()> wake) override { wake_ = std::move(wake); }

     private:
      int looks_ = 0;
      std::function<void()> wake_;
    };
    return std::make_unique<Watch>();
  }
};

const Service& service() {
  static const Service s = [] {
    Service v;
    v.settings.listenPort = 8788;
    v.settings.allowedOrigins = {"http://localhost:3000"};
    v.pairingToken = std::string(48, 'a');
    v.cardRead = cardReadNow([](std::chrono::milliseconds) {
      return CardResult<EidData>(cardFailure(CardFailureKind::noCard, "fuzz"));
    });
    v.approve = approveNow([](std::string_view origin) { return origin.size() % 2 == 0; });
    static FuzzFeed feed;
    v.readerFeed = &feed;
    v.eventKeepAlive = 3ms;
    return v;
  }();
  return s;
}

const Router& router() {
  static const Router r = buildRouter(service());
  return r;
}

const ServerLimits& limits() {
  static const ServerLimits l = [] {
    ServerLimits v;
    v.headerBytes = 4096;
    v.headerFields = 32;
    v.bodyBytes = 512;
    v.framingBytes = 64;
    v.headerTime = 30ms;
    v.idleTime = 60ms;
    v.idleBufferTime = 2ms;
    v.bodyStallTime = 15ms;
    v.bodyTime = 40ms;
    v.sendStallTime = 15ms;
    v.progressGrace = 5ms;
    v.handshakes = 1;
    v.eventThreads = 1;
    return v;
  }();
  return l;
}

TlsContext* tls() {
  static const std::shared_ptr<TlsContext> context = [] {
    const Expected<NewCertificate> cert = makeLoopbackCertificate(std::time(nullptr));
    if (!cert) __builtin_trap();
    Expected<std::shared_ptr<TlsContext>> made =
        makeTlsContext(cert->certificatePem, cert->privateKeyPem);
    if (!made) __builtin_trap();
    return *made;
  }();
  return context.get();
}

// Whole requests the script may send by number, so that the fuzzer reaches
// every route and its waits without having to find them byte by byte.
const std::string& canned(std::uint8_t which) {
  static const std::string paired =
      "Host: 127.0.0.1:8788\r\nOrigin: http://localhost:3000\r\nAuthorization: Bearer " +
      std::string(48, 'a') + "\r\n";
  static const std::string requests[] = {
      "GET /health HTTP/1.1\r\nHost: 127.0.0.1:8788\r\n\r\n",
      "GET /eid HTTP/1.1\r\n" + paired + "\r\n",
      "GET /readers HTTP/1.1\r\n" + paired + "\r\n",
      "GET /events HTTP/1.1\r\n" + paired + "\r\n",
      "POST /pair HTTP/1.1\r\nHost: 127.0.0.1:8788\r\nOrigin: http://localhost:3000\r\n"
      "Content-Length: 0\r\n\r\n",
      "POST /health HTTP/1.1\r\nHost: 127.0.0.1:8788\r\nContent-Length: 5\r\n"
      "Expect: 100-continue\r\n\r\n",
      "GET /health HTTP/1.1\r\nHost: 127.0.0.1:8788\r\nConnection: close\r\n\r\n",
      "GET /health HTTP/1.1\r\nHo",
  };
  return requests[which % (sizeof requests / sizeof requests[0])];
}

// The bytes of the connection's client.
struct Client {
  int fd;
  void send(const std::string& bytes) const {
    if (!bytes.empty()) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  // Takes what the server sent, up to `most` bytes.
  void read(std::size_t most) const {
    char sink[4096];
    while (most > 0) {
      const ssize_t n = ::recv(fd, sink, std::min(most, sizeof sink), MSG_DONTWAIT);
      if (n <= 0) return;
      most -= static_cast<std::size_t>(n);
    }
  }
};

// A TLS client over memory, its bytes moved by the script's steps: a real
// handshake, then requests through it.
class TlsClient {
 public:
  TlsClient() {
    static SSL_CTX* const ctx = [] {
      SSL_CTX* c = SSL_CTX_new(TLS_client_method());
      SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
      return c;
    }();
    ssl_ = SSL_new(ctx);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_connect_state(ssl_);
  }
  ~TlsClient() { SSL_free(ssl_); }
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  // Moves bytes both ways, goes on with the handshake, and once it is done
  // sends `request` (when not empty) through it.
  void step(const Client& client, const std::string& request) {
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(client.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
      BIO_write(in_, buf, static_cast<int>(n));
    }
    if (SSL_is_init_finished(ssl_) != 1) {
      SSL_do_handshake(ssl_);
    } else {
      while (SSL_read(ssl_, buf, sizeof buf) > 0) {
      }
      if (!request.empty()) SSL_write(ssl_, request.data(), static_cast<int>(request.size()));
    }
    int m;
    while ((m = BIO_read(out_, buf, sizeof buf)) > 0) {
      client.send(std::string(buf, static_cast<std::size_t>(m)));
    }
  }

 private:
  SSL* ssl_;
  BIO* in_;
  BIO* out_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SocketPair pair;
  pair.server.non_blocking(true);
  const Client client{pair.client.native_handle()};
  EventLoop loop(pair.io, router(), limits(), tls());
  loop.charge();
  // The step's first byte, then, for those that send, a length and that many
  // bytes.
  std::size_t at = 0;
  const auto take = [&](std::size_t n) {
    n = std::min(n, size - at);
    std::string bytes(reinterpret_cast<const char*>(data) + at, n);
    at += n;
    return bytes;
  };
  std::unique_ptr<TlsClient> tlsClient;
  bool opened = false;
  const auto open = [&] {
    if (opened) return;
    opened = true;
    loop.open(std::move(pair.server), std::chrono::steady_clock::now());
  };
  // The steps move no more than this much time, in all.
  auto budget = 80ms;
  while (at < size) {
    const std::uint8_t op = data[at++];
    switch (op % 10) {
      case 0:  // the client sends the next bytes, as they are
        client.send(take(at < size ? data[at++] % 64 + 1 : 0));
        break;
      case 1:  // a whole request
        client.send(canned(op / 10));
        break;
      case 2:  // the server sees the connection now (before: bytes come first)
        open();
        break;
      case 3:  // the loop runs what is ready
        open();
        pair.io.poll();
        break;
      case 4: {  // time passes, a few milliseconds
        open();
        const auto pause = std::chrono::milliseconds(op / 10 % 8);
        if (pause > budget) break;
        budget -= pause;
        pair.io.run_for(pause);
        break;
      }
      case 5:  // the client reads some of what came
        client.read(static_cast<std::size_t>(op / 10) * 64);
        break;
      case 6:  // the cap needs room: the loop closes what it may
        open();
        loop.closeForRoom();
        break;
      case 7:  // the client stops sending
        ::shutdown(client.fd, SHUT_WR);
        break;
      case 8:  // a TLS handshake record's start, then bytes of the script
        client.send("\x16\x03\x01" + take(at < size ? data[at++] % 64 : 0));
        break;
      case 9:  // a TLS client's next step, and a request once it can
        if (!tlsClient) tlsClient = std::make_unique<TlsClient>();
        tlsClient->step(client, op / 10 % 2 ? canned(op / 20) : std::string());
        break;
    }
  }
  // The client goes: whatever the connection was doing, it ends, and soon.
  open();
  pair.client.close();
  pair.io.run_for(3s);
  if (!pair.io.stopped()) __builtin_trap();
  return 0;
}
