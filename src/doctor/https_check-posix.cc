#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <filesystem>
#include <functional>
#include <string>

#include "base/file_io.h"
#include "config/config_texts.h"
#include "doctor/doctor_texts.h"
#include "doctor/https_check.h"

namespace ordivex::doctor {

namespace asio = boost::asio;

namespace {

// untrusted also covers a certificate text that cannot be loaded at all; the error text tells the
// two apart.
enum class Outcome { answered, untrusted, failedHandshake, noAnswer };

struct TlsAnswer {
  Outcome outcome = Outcome::noAnswer;
  std::string reply;
  std::string error;
};

// A TLS 1.2 or 1.3 handshake with 127.0.0.1:port trusting only `pem`, then
// GET /health, read until the peer closes; all within limit.
TlsAnswer askHealthOverTls(std::uint16_t port, const std::string& pem,
                           std::chrono::milliseconds limit) {
  TlsAnswer answer;
  // No default verify paths are loaded, so the authority added below is the only root this context
  // knows.
  asio::ssl::context tls(asio::ssl::context::tls_client);
  boost::system::error_code ec;
  tls.set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                  asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
  tls.add_certificate_authority(asio::buffer(pem), ec);
  if (ec) {
    answer.outcome = Outcome::untrusted;
    answer.error = tlsCertificateUnreadable(ec.message());
    return answer;
  }
  tls.set_verify_mode(asio::ssl::verify_peer);
  // The chain check alone says nothing about whom the certificate is for; this also requires it to
  // name 127.0.0.1.
  tls.set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));

  asio::io_context io;
  asio::ssl::stream<asio::ip::tcp::socket> stream(io, tls);
  const asio::ip::tcp::endpoint peer(asio::ip::make_address_v4("127.0.0.1"), port);
  const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\nUser-Agent: ordivex-doctor\r\n\r\n";
  std::string buffer(4096, '\0');
  // A std::function, so that the read callback can start the next read by calling it. The
  // callbacks capture locals by reference, which holds because they run only inside run_for below.
  std::function<void()> readMore = [&] {
    stream.async_read_some(asio::buffer(buffer), [&](boost::system::error_code rec, std::size_t n) {
      // Bytes past the cap are dropped, but reading goes on to the end. The size is tested before
      // appending, so the reply can pass 64 KiB by less than one buffer.
      if (answer.reply.size() < 64 * 1024) answer.reply.append(buffer, 0, n);
      // Any read error, the peer's close included, ends the reading as answered; checkHttps judges
      // the text.
      if (!rec) return readMore();
      answer.outcome = Outcome::answered;
    });
  };
  stream.next_layer().async_connect(peer, [&](boost::system::error_code cec) {
    if (cec) {
      answer.error = cec.message();
      return;
    }
    stream.async_handshake(asio::ssl::stream_base::client, [&](boost::system::error_code hec) {
      if (hec) {
        const bool verify = ERR_GET_REASON(static_cast<unsigned long>(hec.value())) ==
                            SSL_R_CERTIFICATE_VERIFY_FAILED;
        answer.outcome = verify ? Outcome::untrusted : Outcome::failedHandshake;
        answer.error = hec.message();
        return;
      }
      asio::async_write(stream, asio::buffer(request),
                        [&](boost::system::error_code wec, std::size_t) {
                          if (wec) {
                            answer.error = wec.message();
                            return;
                          }
                          readMore();
                        });
    });
  });
  // Returns early once a callback starts no further operation, otherwise when the limit passes.
  io.run_for(limit);
  // A peer that sent data but kept the connection open until the limit still counts as having
  // answered.
  if (answer.outcome == Outcome::noAnswer && !answer.reply.empty()) {
    answer.outcome = Outcome::answered;
  }
  return answer;
}

}  // namespace

CheckResult checkHttps(std::int64_t port, bool serviceAnswered,
                       const std::string& certificateFile) {
  const std::string title(kHttpsTitle);
  if (!serviceAnswered) return skipped("https", title, std::string(kServiceNotAnswering));
  std::error_code ec;
  // With the error_code overload, a path that cannot be examined gives false instead of an
  // exception.
  if (!std::filesystem::is_regular_file(certificateFile, ec)) {
    return skipped("https", title, std::string(kNoCertificateToCheck));
  }
  const auto pem = readWholeFile(certificateFile);
  if (!pem) return skipped("https", title, std::string(kCertificateUnreadable));
  const std::string where = "https://127.0.0.1:" + std::to_string(port);
  const TlsAnswer a = askHealthOverTls(static_cast<std::uint16_t>(port), *pem, kProbeLimit);
  const std::string restart(kRestartServiceAdvice);
  switch (a.outcome) {
    case Outcome::answered:
      // rfind at position 0 is a prefix test. A 200 alone could come from another web server, so
      // the body must also hold the tokenRequired member.
      if (a.reply.rfind("HTTP/1.1 200 ", 0) == 0 &&
          a.reply.find("\"tokenRequired\":") != std::string::npos) {
        return passed("https", httpsAnswersLine(where));
      }
      return failed("https", httpsUnexpectedLine(where), restart);
    case Outcome::untrusted:
      return failed("https", httpsOtherCertificateLine(where, certificateFile, a.error), restart);
    // Both share the last line; its error is empty when the limit passed before any step failed.
    case Outcome::failedHandshake:
    case Outcome::noAnswer:
      break;
  }
  return failed("https", noHttpsLine(where, a.error), restart);
}

}  // namespace ordivex::doctor
