// TLS through OpenSSL 3 and Asio's SSL stream (Linux, macOS).
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "transport/tls_session.h"

namespace ordivex {

namespace asio = boost::asio;
namespace ssl = asio::ssl;

class TlsContext {
 public:
  ssl::context context{ssl::context::tls_server};
};

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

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

std::string reason(const boost::system::error_code& ec) { return ec.message(); }

class Session final : public TlsSession {
 public:
  Session(ssl::context& context, asio::ip::tcp::socket& socket) : stream_(socket, context) {}

  asio::awaitable<boost::system::error_code> handshake() override {
    auto [ec] = co_await stream_.async_handshake(ssl::stream_base::server, kAwait);
    co_return ec;
  }
  asio::awaitable<IoResult> readSome(asio::mutable_buffer into) override {
    auto [ec, n] = co_await stream_.async_read_some(into, kAwait);
    co_return IoResult{ec, n};
  }
  bool holdsInput() override {
    // Decrypted bytes or records not yet decrypted in OpenSSL, or bytes the
    // stream has put into OpenSSL's input and OpenSSL has not taken yet. The
    // stream holds bytes back from that input only when it was full, and a
    // read takes one record from it: what it holds back never waits alone.
    SSL* ssl = stream_.native_handle();
    return SSL_pending(ssl) > 0 || SSL_has_pending(ssl) == 1 ||
           BIO_ctrl_pending(SSL_get_rbio(ssl)) > 0;
  }
  asio::awaitable<IoResult> writeSome(asio::const_buffer bytes) override {
    auto [ec, n] = co_await stream_.async_write_some(bytes, kAwait);
    co_return IoResult{ec, n};
  }
  asio::awaitable<void> shutdown() override { co_await stream_.async_shutdown(kAwait); }

 private:
  ssl::stream<asio::ip::tcp::socket&> stream_;
};

}  // namespace

Expected<std::shared_ptr<TlsContext>> makeTlsContext(std::string_view certificatePem,
                                                     std::string_view privateKeyPem) {
  auto tls = std::make_shared<TlsContext>();
  boost::system::error_code ec;
  ssl::context& ctx = tls->context;
  SSL_CTX* native = ctx.native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1) {
    return fail("TLS: versions 1.2 and 1.3 unavailable");
  }
  // No renegotiation (TLS 1.2), no compression, the server's cipher order.
  SSL_CTX_set_options(
      native, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_alpn_select_cb(native, selectAlpn, nullptr);
  ctx.use_certificate_chain(asio::buffer(certificatePem.data(), certificatePem.size()), ec);
  if (ec) return fail("TLS: certificate: " + reason(ec));
  ctx.use_private_key(asio::buffer(privateKeyPem.data(), privateKeyPem.size()), ssl::context::pem,
                      ec);
  if (ec) return fail("TLS: key: " + reason(ec));
  if (SSL_CTX_check_private_key(native) != 1) return fail("TLS: the key does not match");
  return tls;
}

std::unique_ptr<TlsSession> startTls(TlsContext& context, asio::ip::tcp::socket& socket) {
  return std::make_unique<Session>(context.context, socket);
}

}  // namespace ordivex
