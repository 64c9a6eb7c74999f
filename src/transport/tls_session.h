// TLS on the service's own port: the server's TLS settings made from the
// installation's certificate and key, and the TLS side of one connection.
// One definition per system family: tls_session-posix.cc (OpenSSL 3 on the
// socket itself, Linux and macOS) and tls_session-windows.cc (no TLS: plain
// HTTP serves every browser there).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "base/expected.h"

namespace ordivex {

// The server's TLS settings: TLS 1.2 (AEAD suites only) and 1.3, the
// key-exchange groups X25519, P-256 and P-384, ALPN http/1.1, the
// certificate and its key. Shared by every connection, on the event thread.
class TlsContext;

// From the PEM texts of the certificate and its private key; fails with the
// library's reason (and always on Windows).
Expected<std::shared_ptr<TlsContext>> makeTlsContext(std::string_view certificatePem,
                                                     std::string_view privateKeyPem);

using IoResult = std::pair<boost::system::error_code, std::size_t>;

// The TLS side of one connection over its TCP socket, which it borrows: the
// socket must outlive it. Cancelling the socket's operations cancels the
// session's. Every operation runs on the socket's executor.
class TlsSession {
 public:
  virtual ~TlsSession() = default;
  // The server's side of the handshake.
  virtual boost::asio::awaitable<boost::system::error_code> handshake() = 0;
  // Decrypted bytes: at least one, or the failure (the end of the stream
  // included).
  virtual boost::asio::awaitable<IoResult> readSome(boost::asio::mutable_buffer into) = 0;
  // Whether bytes of the client already wait inside the session, decrypted
  // or not yet: a read then must not wait for the socket to become
  // readable first, since the socket may have nothing more to give.
  virtual bool holdsInput() = 0;
  // Encrypts and sends some of bytes: how many were taken, or the failure.
  virtual boost::asio::awaitable<IoResult> writeSome(boost::asio::const_buffer bytes) = 0;
  // Sends the closing alert and reads, discarding, what the peer still
  // sends until it closes too (or the socket's operations are cancelled).
  virtual boost::asio::awaitable<void> shutdown() = 0;
};

// A session for a connection whose first byte starts a TLS handshake.
std::unique_ptr<TlsSession> startTls(TlsContext& context, boost::asio::ip::tcp::socket& socket);

// The first byte of a TLS connection: a handshake record.
inline constexpr unsigned char kTlsHandshakeByte = 0x16;

}  // namespace ordivex
