// TLS through OpenSSL 3 (Linux, macOS), straight on the connection's
// non-blocking socket: OpenSSL reads and writes the socket itself, through a
// small BIO of the service's own, and the session waits for the socket on
// the event loop when OpenSSL asks for more bytes or for room. Nothing
// stands between them: no buffers but OpenSSL's own, which it gives back
// whenever they are empty (an idle connection holds none).
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

#include "transport/socket_read.h"
#include "transport/tls_session.h"

namespace ordivex {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class TlsContext {
 public:
  TlsContext() : ctx(SSL_CTX_new(TLS_server_method())) {}
  ~TlsContext() { SSL_CTX_free(ctx); }
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;
  SSL_CTX* ctx;
};

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// The service's own TLS settings, whatever the system's OpenSSL
// configuration says: Mozilla's "intermediate" profile (TLS 1.2 with AEAD
// suites and forward secrecy only, TLS 1.3), with the key-exchange groups
// cheapest first. The certificate's key is ECDSA P-256; the RSA suites
// serve a certificate of another kind put in its place.
constexpr char kTls12Suites[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr char kTls13Suites[] =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr char kGroups[] = "X25519:P-256:P-384";

// ALPN: http/1.1 when the client offers it; a client that offers only
// other protocols gets the fatal alert that RFC 7301 names.
int selectAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void*) {
  static constexpr unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outlen, kHttp11, sizeof kHttp11, in, inlen) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

std::string reason() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown";
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  return text;
}

// The BIO over the socket: recv and send, never raising SIGPIPE. Its data
// is the socket's descriptor and what the last reads found, for the
// session to tell the event loop.
struct SocketBio {
  int descriptor = -1;
  bool wouldBlock = false;  // a read found nothing there
  bool drained = false;     // the last read took all the socket held
};

SocketBio& state(BIO* bio) { return *static_cast<SocketBio*>(BIO_get_data(bio)); }

int socketRead(BIO* bio, char* out, int size) {
  BIO_clear_retry_flags(bio);
  SocketBio& s = state(bio);
  const ssize_t n = ::recv(s.descriptor, out, static_cast<std::size_t>(size), 0);
  s.drained = n > 0 && n < size;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    s.wouldBlock = errno != EINTR;
    BIO_set_retry_read(bio);
  }
  return static_cast<int>(n);
}

int socketWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
#ifdef MSG_NOSIGNAL
  constexpr int kFlags = MSG_NOSIGNAL;
#else
  constexpr int kFlags = 0;  // macOS: the socket has SO_NOSIGPIPE
#endif
  const ssize_t n = ::send(state(bio).descriptor, data, static_cast<std::size_t>(size), kFlags);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    BIO_set_retry_write(bio);
  }
  return static_cast<int>(n);
}

long socketCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* socketMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ordivex socket");
    BIO_meth_set_read(m, socketRead);
    BIO_meth_set_write(m, socketWrite);
    BIO_meth_set_ctrl(m, socketCtrl);
    return m;
  }();
  return method;
}

// An OpenSSL call's outcome: what it returned when it succeeded, else the
// failure.
struct Outcome {
  boost::system::error_code ec;
  int result = 0;
};

class Session final : public TlsSession {
 public:
  Session(SSL_CTX* context, tcp::socket& socket) : socket_(socket), ssl_(SSL_new(context)) {
    if (ssl_ == nullptr) return;
    BIO* bio = BIO_new(socketMethod());
    if (bio == nullptr) {
      SSL_free(ssl_);
      ssl_ = nullptr;
      return;
    }
    bio_.descriptor = socket.native_handle();
    BIO_set_data(bio, &bio_);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_, bio, bio);
    SSL_set_accept_state(ssl_);
  }
  ~Session() override { SSL_free(ssl_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool ok() const { return ssl_ != nullptr; }

  asio::awaitable<boost::system::error_code> handshake() override {
    const Outcome o = co_await drive([this] { return SSL_do_handshake(ssl_); }, true);
    co_return o.ec;
  }
  asio::awaitable<IoResult> readSome(asio::mutable_buffer into) override {
    const int size = static_cast<int>(std::min<std::size_t>(into.size(), 1 << 30));
    const Outcome o = co_await drive([&] { return SSL_read(ssl_, into.data(), size); }, true);
    co_return IoResult{o.ec, o.ec ? 0 : static_cast<std::size_t>(o.result)};
  }
  bool holdsInput() override {
    // Decrypted bytes, or bytes read ahead from the socket and not yet
    // decrypted.
    return SSL_pending(ssl_) > 0 || SSL_has_pending(ssl_) == 1;
  }
  asio::awaitable<IoResult> writeSome(asio::const_buffer bytes) override {
    const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30));
    const Outcome o = co_await drive([&] { return SSL_write(ssl_, bytes.data(), size); }, false);
    co_return IoResult{o.ec, o.ec ? 0 : static_cast<std::size_t>(o.result)};
  }
  asio::awaitable<void> shutdown() override {
    // The closing alert (SSL_shutdown says 0 once it has gone), then the
    // peer's bytes thrown away until its own alert, its end, a failure or
    // the cancelling of the wait.
    const Outcome sent = co_await drive(
        [this] {
          const int r = SSL_shutdown(ssl_);
          return r == 0 ? 1 : r;
        },
        false);
    if (sent.ec) co_return;
    char sink[4096];
    for (;;) {
      const Outcome o = co_await drive([&] { return SSL_read(ssl_, sink, sizeof sink); }, true);
      if (o.ec) co_return;
    }
  }

 private:
  // One try of an OpenSSL call, and what it gave.
  template <class Call>
  struct Attempt {
    Session& session;
    Call& call;
    int result = 0;
    int error = SSL_ERROR_NONE;
    int systemError = 0;

    static ReadTry run(void* context) {
      auto& a = *static_cast<Attempt*>(context);
      SocketBio& bio = a.session.bio_;
      bio.wouldBlock = false;
      bio.drained = false;
      ERR_clear_error();
      errno = 0;
      a.result = a.call();
      a.systemError = errno;
      a.error = a.result > 0 ? SSL_ERROR_NONE : SSL_get_error(a.session.ssl_, a.result);
      // OpenSSL may want more after a record that was not the caller's
      // while the socket still holds bytes: then it is tried again at once.
      if (a.error == SSL_ERROR_WANT_READ) return bio.wouldBlock ? ReadTry::wait : ReadTry::done;
      return bio.drained && SSL_has_pending(a.session.ssl_) == 0 ? ReadTry::drained : ReadTry::done;
    }
  };

  // Makes the call until it succeeds or fails, waiting for the socket to be
  // readable or writable as OpenSSL asks. A call that reads first (`reads`)
  // is tried as the socket's plain reads are: when the last read took all
  // the socket held and OpenSSL holds nothing of the client's, the first
  // try waits for the socket to be readable (tryWhenReadable).
  template <class Call>
  asio::awaitable<Outcome> drive(Call call, bool reads) {
    Attempt<Call> a{*this, call};
    bool wantRead = reads && !holdsInput();
    for (;;) {
      if (wantRead) {
        auto [ec] = co_await tryWhenReadable(socket_, &Attempt<Call>::run, &a);
        if (ec) co_return Outcome{ec, 0};
      } else {
        Attempt<Call>::run(&a);
      }
      if (a.result > 0) co_return Outcome{{}, a.result};
      if (a.error == SSL_ERROR_WANT_READ) {
        wantRead = true;
        continue;
      }
      if (a.error == SSL_ERROR_WANT_WRITE) {
        auto [ec] = co_await socket_.async_wait(tcp::socket::wait_write, kAwait);
        if (ec) co_return Outcome{ec, 0};
        wantRead = false;
        continue;
      }
      Outcome failed;
      if (a.error == SSL_ERROR_ZERO_RETURN) {
        failed.ec = asio::error::eof;  // the closing alert
      } else if (a.error == SSL_ERROR_SYSCALL && a.systemError != 0 && a.result < 0) {
        failed.ec = boost::system::error_code(a.systemError, boost::system::system_category());
      } else if (a.error == SSL_ERROR_SYSCALL) {
        failed.ec = asio::ssl::error::stream_truncated;  // the end without the alert
      } else {
        failed.ec = boost::system::error_code(static_cast<int>(ERR_get_error()),
                                              asio::error::get_ssl_category());
      }
      ERR_clear_error();
      co_return failed;
    }
  }

  tcp::socket& socket_;
  SocketBio bio_;
  SSL* ssl_;
};

}  // namespace

Expected<std::shared_ptr<TlsContext>> makeTlsContext(std::string_view certificatePem,
                                                     std::string_view privateKeyPem) {
  auto tls = std::make_shared<TlsContext>();
  SSL_CTX* ctx = tls->ctx;
  if (ctx == nullptr) return fail("TLS: " + reason());
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
    return fail("TLS: versions 1.2 and 1.3 unavailable");
  }
  if (SSL_CTX_set_cipher_list(ctx, kTls12Suites) != 1 ||
      SSL_CTX_set_ciphersuites(ctx, kTls13Suites) != 1) {
    return fail("TLS: suites: " + reason());
  }
  if (SSL_CTX_set1_groups_list(ctx, kGroups) != 1) return fail("TLS: groups: " + reason());
  // No renegotiation (TLS 1.2), no compression, the server's order of
  // suites and groups.
  SSL_CTX_set_options(
      ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Buffers given back while empty; a write may take part of its bytes; the
  // socket read a buffer at a time, not a record header and then its body.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                            SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_read_ahead(ctx, 1);
  // Resumption by tickets alone, which the server keeps nothing of: no
  // session is stored per connection (a local client opening connections
  // one after another would fill the cache's 20,480 places), and one ticket
  // a handshake, as browsers use one.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_NO_INTERNAL);
  SSL_CTX_set_num_tickets(ctx, 1);
  SSL_CTX_set_alpn_select_cb(ctx, selectAlpn, nullptr);
  // The certificate, then any of its chain after it.
  BIO* certBio = BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size()));
  X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
  const int used = cert == nullptr ? 0 : SSL_CTX_use_certificate(ctx, cert);
  X509_free(cert);
  bool chained = used == 1;
  while (chained) {
    X509* next = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    if (next == nullptr) break;
    chained = SSL_CTX_add0_chain_cert(ctx, next) == 1;
    if (!chained) X509_free(next);
  }
  BIO_free(certBio);
  if (!chained) return fail("TLS: certificate: " + reason());
  ERR_clear_error();  // the end of the PEM text
  BIO* keyBio = BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  BIO_free(keyBio);
  if (key == nullptr) return fail("TLS: key: " + reason());
  const int keyUsed = SSL_CTX_use_PrivateKey(ctx, key);
  EVP_PKEY_free(key);
  if (keyUsed != 1) return fail("TLS: key: " + reason());
  if (SSL_CTX_check_private_key(ctx) != 1) return fail("TLS: the key does not match");
  return tls;
}

std::unique_ptr<TlsSession> startTls(TlsContext& context, tcp::socket& socket) {
  auto session = std::make_unique<Session>(context.ctx, socket);
  if (!session->ok()) return nullptr;
  return session;
}

}  // namespace ordivex
