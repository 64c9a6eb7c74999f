// https on the service's own port, against the real binary: the same bytes
// as plain HTTP, TLS 1.2 and 1.3 only, ALPN http/1.1, the installation's
// certificate in the start-up report and kept across restarts, and clients
// that stall or send garbage after the first byte closed without harm to
// the others. The client is OpenSSL's, set up as browsers are.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "service_fixture.h"
#include "service_process.h"

namespace ordivex::testing {
namespace {

using namespace std::chrono_literals;

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the service closes fd within limit (end of stream or reset),
// what arrives meanwhile thrown away.
bool closedWithin(int fd, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

struct TlsOptions {
  int minVersion = TLS1_2_VERSION;
  int maxVersion = TLS1_3_VERSION;
  std::string alpn = "http/1.1";  // empty: none offered; else one protocol
  std::string trustPem;           // when set, the server's certificate must verify against it
  std::string tls12Suites;        // when set, the only TLS 1.2 suites offered
  std::string groups;             // when set, the only key-exchange groups offered, in order
};

// One TLS client connection.
class TlsClient {
 public:
  TlsClient(int port, const TlsOptions& o = {}) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_security_level(ctx_, 0);  // so that TLS 1.1 can be offered at all
    SSL_CTX_set_min_proto_version(ctx_, o.minVersion);
    SSL_CTX_set_max_proto_version(ctx_, o.maxVersion);
    if (!o.tls12Suites.empty()) SSL_CTX_set_cipher_list(ctx_, o.tls12Suites.c_str());
    if (!o.groups.empty()) SSL_CTX_set1_groups_list(ctx_, o.groups.c_str());
    if (!o.trustPem.empty()) {
      BIO* bio = BIO_new_mem_buf(o.trustPem.data(), static_cast<int>(o.trustPem.size()));
      X509* trusted = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
      BIO_free(bio);
      X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), trusted);
      X509_free(trusted);
      SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    }
    fd_ = connectTo(port);
    if (fd_ < 0) return;
    timeval tv{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set_tlsext_host_name(ssl_, "localhost");
    if (!o.trustPem.empty()) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
    }
    if (!o.alpn.empty()) {
      std::string wire(1, static_cast<char>(o.alpn.size()));
      wire += o.alpn;
      SSL_set_alpn_protos(ssl_, reinterpret_cast<const unsigned char*>(wire.data()),
                          static_cast<unsigned>(wire.size()));
    }
    connected_ = SSL_connect(ssl_) == 1;
    if (!connected_) {
      char err[256];
      ERR_error_string_n(ERR_get_error(), err, sizeof err);
      failure_ = err;
    }
    ERR_clear_error();
  }
  ~TlsClient() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
    SSL_CTX_free(ctx_);
  }
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  bool connected() const { return connected_; }
  const std::string& failure() const { return failure_; }
  std::string version() const { return SSL_get_version(ssl_); }
  std::string alpn() const {
    const unsigned char* p = nullptr;
    unsigned n = 0;
    SSL_get0_alpn_selected(ssl_, &p, &n);
    return std::string(reinterpret_cast<const char*>(p), n);
  }
  long verifyResult() const { return SSL_get_verify_result(ssl_); }
  std::string suite() const { return SSL_get_cipher_name(ssl_); }
  std::string group() const { return OBJ_nid2sn(SSL_get_negotiated_group(ssl_) & 0xffff); }

  bool send(std::string_view bytes) {
    return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
           static_cast<int>(bytes.size());
  }
  // One reply with a Content-Length body (or none; never for HEAD), raw
  // bytes; empty when the connection ended first.
  std::string readReply(bool head = false) {
    for (;;) {
      const auto headEnd = pending_.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        std::size_t length = 0;
        std::smatch m;
        if (!head && std::regex_search(pending_.cbegin(), pending_.cbegin() + headEnd, m,
                                       std::regex("\r\n[Cc]ontent-[Ll]ength: *(\\d+)"))) {
          length = std::stoul(m[1]);
        }
        const std::size_t total = headEnd + 4 + length;
        if (pending_.size() >= total) {
          std::string out = pending_.substr(0, total);
          pending_.erase(0, total);
          return out;
        }
      }
      char buf[4096];
      const int n = SSL_read(ssl_, buf, sizeof buf);
      if (n <= 0) return {};
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Leaves as a client may: with TLS's closing alert first, with the end of
  // the stream alone, or with a reset.
  enum class Leaving { closeNotify, endOfStream, reset };
  void leave(Leaving how) {
    if (how == Leaving::closeNotify) SSL_shutdown(ssl_);
    if (how == Leaving::reset) {
      const linger now{1, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    ::close(fd_);
    fd_ = -1;
  }
  // Reads until the service ends the connection: what came.
  std::string readToEnd() {
    char buf[4096];
    for (;;) {
      const int n = SSL_read(ssl_, buf, sizeof buf);
      if (n <= 0) break;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
    return std::exchange(pending_, {});
  }

 private:
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool connected_ = false;
  std::string failure_;
  std::string pending_;
};

// A TLS client whose bytes the test sends itself, when it likes: OpenSSL
// over memory buffers, the socket written and read by hand.
class HandDrivenTls {
 public:
  explicit HandDrivenTls(int port) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    in_ = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    out_ = out;
    SSL_set_bio(ssl_, in_, out);
    SSL_set_connect_state(ssl_);
    SSL_set_tlsext_host_name(ssl_, "localhost");
    fd_ = connectTo(port);
  }
  ~HandDrivenTls() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }
  HandDrivenTls(const HandDrivenTls&) = delete;
  HandDrivenTls& operator=(const HandDrivenTls&) = delete;

  int fd() const { return fd_; }
  // The client's hello, not sent.
  std::string hello() {
    SSL_do_handshake(ssl_);
    return pending();
  }
  bool sendRaw(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Goes on with the handshake once its hello has been sent: true when it
  // is done within limit.
  bool finishHandshake(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (SSL_is_init_finished(ssl_) != 1) {
      if (!sendRaw(pending()) || !receive(end)) return false;
      SSL_do_handshake(ssl_);
    }
    return sendRaw(pending());
  }
  // Plain bytes encrypted into a record of their own, not sent.
  std::string seal(std::string_view plain) {
    SSL_write(ssl_, plain.data(), static_cast<int>(plain.size()));
    return pending();
  }
  // Sends plain bytes, encrypted; false when the service has closed.
  bool send(std::string_view plain) {
    SSL_write(ssl_, plain.data(), static_cast<int>(plain.size()));
    return sendRaw(pending());
  }
  // What the service sends until it closes, decrypted.
  std::string readToEnd(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string got;
    for (;;) {
      char buf[4096];
      int n;
      while ((n = SSL_read(ssl_, buf, sizeof buf)) > 0)
        got.append(buf, static_cast<std::size_t>(n));
      if (!receive(end)) return got;
    }
  }

 private:
  std::string pending() {
    std::string bytes;
    char buf[4096];
    int n;
    while ((n = BIO_read(out_, buf, sizeof buf)) > 0)
      bytes.append(buf, static_cast<std::size_t>(n));
    return bytes;
  }
  // Bytes from the service into OpenSSL's input; false at its end or the limit.
  bool receive(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[16384];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    BIO_write(in_, buf, static_cast<int>(n));
    return true;
  }

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
  int fd_ = -1;
};

// The log's messages, date and time taken away.
std::vector<std::string> messages(const std::string& log) {
  const std::regex line("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} (.*)");
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_match(l, m, line)) out.push_back(m[1]);
  }
  return out;
}

// SHA-256 of the PEM certificate's DER form, "AB:CD:...", and its last day.
std::pair<std::string, std::string> facts(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) return {};
  unsigned char md[32];
  unsigned n = 0;
  X509_digest(cert, EVP_sha256(), md, &n);
  std::string fp;
  char hex[4];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", md[i]);
    fp += hex;
  }
  struct tm t {};
  ASN1_TIME_to_tm(X509_get0_notAfter(cert), &t);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &t);
  X509_free(cert);
  return {fp, day};
}

class TlsE2E : public ServiceFixture {
 protected:
  void start(std::string program = {}) {
    ProcessOptions o;
    o.program = std::move(program);
    o.env["PCSCLITE_CSOCK_NAME"] = home_.path() + "/no-pcscd.comm";
    ASSERT_NO_FATAL_FAILURE(startProcess(std::move(o)));
  }
  // With a stand-in dialog that announces itself (shown.<pid> in ctl_) and
  // waits until the file "answer" holds its exit status.
  void startWithDialog() {
    ProcessOptions o;
    o.env["PCSCLITE_CSOCK_NAME"] = home_.path() + "/no-pcscd.comm";
    o.env["PATH"] = withFakeDialog(R"(#!/bin/sh
: > "$FAKE_DIALOG_DIR/shown.$$"
while [ ! -s "$FAKE_DIALOG_DIR/answer" ]; do sleep 0.02; done
read -r code < "$FAKE_DIALOG_DIR/answer"
exit "$code"
)");
    o.env["FAKE_DIALOG_DIR"] = ctl_.path();
    ASSERT_NO_FATAL_FAILURE(startProcess(std::move(o)));
  }
  // The process id of the dialog shown last: the one not in seen_, then
  // kept there; 0 while there is none.
  int newDialog() {
    for (const int pid : shown()) {
      if (seen_.insert(pid).second) return pid;
    }
    return 0;
  }
  // Process ids of the dialogs shown so far.
  std::vector<int> shown() const {
    std::vector<int> pids;
    for (const auto& e : std::filesystem::directory_iterator(ctl_.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("shown.", 0) == 0) pids.push_back(std::stoi(name.substr(6)));
    }
    return pids;
  }
  std::string dir() const { return folder(); }
  std::string certificate() const { return readFile(dir() + "/loopback.crt"); }
  void expectServing() {
    ASSERT_TRUE(service_->running()) << service_->stderrText();
    TlsClient tls(port_);
    ASSERT_TRUE(tls.connected()) << tls.failure();
    ASSERT_TRUE(tls.send(rawRequest("GET", "/health", port_)));
    EXPECT_NE(tls.readReply().find("HTTP/1.1 200 OK\r\n"), std::string::npos);
    auto r = roundTrip(port_, rawRequest("GET", "/health", port_));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    expectStillSound();
  }

  TempDir ctl_;
  std::set<int> seen_;
};

// The dialog's process still runs: it exists and is no zombie.
bool alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  return line.substr(line.rfind(')') + 2, 1) != "Z";
}

std::string postPair(int port) {
  return rawRequest("POST", "/pair", port, {"Origin: " + kTestOrigin, "Content-Length: 0"});
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(TlsE2E, EveryReplyByteIsThePlainReplys) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::vector<std::string> requests = {
      rawRequest("GET", "/health", port_),
      rawRequest("GET", "/health", port_, {"Origin: http://localhost:3000"}),
      rawRequest("HEAD", "/health", port_),
      rawRequest("OPTIONS", "/eid", port_,
                 {"Origin: http://localhost:3000", "Access-Control-Request-Private-Network: true"}),
      rawRequest("GET", "/eid", port_, {"Origin: https://evil.example"}),   // 403
      rawRequest("GET", "/eid", port_, {"Origin: http://localhost:3000"}),  // 401
      rawRequest("GET", "/nothing", port_),                                 // 404
      rawRequest("GET", "//health?x=1", port_),                             // 307
      "GET /health HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n",                 // 421
      "GET /health HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) + "\r\n\r\n",
  };
  // Each on a connection of its own, then all on one kept-alive connection.
  TlsClient kept(port_);
  ASSERT_TRUE(kept.connected()) << kept.failure();
  for (const std::string& request : requests) {
    SCOPED_TRACE(request.substr(0, request.find('\r')));
    const bool head = request.starts_with("HEAD");
    auto plain = roundTrip(port_, request, head);
    ASSERT_TRUE(plain);
    TlsClient tls(port_);
    ASSERT_TRUE(tls.connected()) << tls.failure();
    ASSERT_TRUE(tls.send(request));
    EXPECT_EQ(withoutDate(tls.readReply(head)), withoutDate(plain->raw));
    ASSERT_TRUE(kept.send(request));
    EXPECT_EQ(withoutDate(kept.readReply(head)), withoutDate(plain->raw));
  }
  // A refusal of the HTTP layer, then the connection closes, as in plain.
  const std::string bad = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nBad Header\r\n\r\n";
  auto plain = roundTrip(port_, bad);
  ASSERT_TRUE(plain);
  TlsClient tls(port_);
  ASSERT_TRUE(tls.send(bad));
  EXPECT_EQ(withoutDate(tls.readToEnd()), withoutDate(plain->raw));
}

TEST_F(TlsE2E, VersionsAndAlpn) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string trust = certificate();
  struct Case {
    std::string name;
    TlsOptions options;
    bool connects;
    std::string version, alpn;  // when it connects; else the service's alert
  };
  const std::vector<Case> cases = {
      {"TLS 1.3, as browsers",
       {TLS1_2_VERSION, TLS1_3_VERSION, "http/1.1", trust, "", ""},
       true,
       "TLSv1.3",
       "http/1.1"},
      {"TLS 1.2 only",
       {TLS1_2_VERSION, TLS1_2_VERSION, "http/1.1", trust, "", ""},
       true,
       "TLSv1.2",
       "http/1.1"},
      {"no ALPN offered", {TLS1_2_VERSION, TLS1_3_VERSION, "", trust, "", ""}, true, "TLSv1.3", ""},
      {"TLS 1.1 refused",
       {TLS1_1_VERSION, TLS1_1_VERSION, "http/1.1", "", "", ""},
       false,
       "",
       "alert protocol version"},
      {"TLS 1.0 refused",
       {TLS1_VERSION, TLS1_VERSION, "http/1.1", "", "", ""},
       false,
       "",
       "alert protocol version"},
      {"ALPN h2 alone refused",
       {TLS1_2_VERSION, TLS1_3_VERSION, "h2", "", "", ""},
       false,
       "",
       "alert no application protocol"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsClient tls(port_, c.options);
    ASSERT_EQ(tls.connected(), c.connects) << tls.failure();
    if (!c.connects) {
      EXPECT_NE(tls.failure().find(c.alpn), std::string::npos) << tls.failure();
      continue;
    }
    EXPECT_EQ(tls.version(), c.version);
    EXPECT_EQ(tls.alpn(), c.alpn);
    // The certificate verifies for 127.0.0.1 once trusted.
    EXPECT_EQ(tls.verifyResult(), X509_V_OK);
    ASSERT_TRUE(tls.send(rawRequest("GET", "/health", port_)));
    EXPECT_NE(tls.readReply().find("\r\n\r\n{\"status\":\"ok\""), std::string::npos);
  }
  ASSERT_NO_FATAL_FAILURE(expectServing());
}

// The service's own suites and groups, whatever the system's OpenSSL
// configuration prefers: TLS 1.2 with AEAD suites alone, and the
// key-exchange group chosen in the service's order (X25519, P-256, P-384)
// where the server chooses (TLS 1.2), the one whose key the client sent
// where that is allowed (TLS 1.3).
TEST_F(TlsE2E, SuitesAndGroupsAreTheServicesOwn) {
  ASSERT_NO_FATAL_FAILURE(start());
  const struct {
    const char* name;
    int version;
    std::string suites, groups;
    bool connects;
    std::string suite, group;  // when it connects
  } cases[] = {
      {"TLS 1.2, the client's own order", TLS1_2_VERSION, "", "P-384:P-256:X25519", true,
       "ECDHE-ECDSA-AES128-GCM-SHA256", "X25519"},
      {"TLS 1.2, ChaCha20 alone", TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", "", true,
       "ECDHE-ECDSA-CHACHA20-POLY1305", "X25519"},
      {"TLS 1.2, P-256 alone", TLS1_2_VERSION, "", "P-256", true, "ECDHE-ECDSA-AES128-GCM-SHA256",
       "prime256v1"},
      {"TLS 1.2, CBC with SHA-1 refused", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA", "", false, "",
       ""},
      {"TLS 1.2, CBC with SHA-256 refused", TLS1_2_VERSION,
       "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA384", "", false, "", ""},
      {"TLS 1.2, P-521 alone refused", TLS1_2_VERSION, "", "P-521", false, "", ""},
      {"TLS 1.3, as browsers", TLS1_3_VERSION, "", "X25519:P-256", true, "TLS_AES_128_GCM_SHA256",
       "X25519"},
      {"TLS 1.3, P-521 first", TLS1_3_VERSION, "", "P-521:X25519", true, "TLS_AES_128_GCM_SHA256",
       "X25519"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TlsOptions o{c.version, c.version, "http/1.1", "", c.suites, c.groups};
    TlsClient tls(port_, o);
    ASSERT_EQ(tls.connected(), c.connects) << tls.failure();
    if (!c.connects) continue;
    EXPECT_EQ(tls.suite(), c.suite);
    EXPECT_EQ(tls.group(), c.group);
  }
  ASSERT_NO_FATAL_FAILURE(expectServing());
}

TEST_F(TlsE2E, ReportLineNamesTheFileAndRestartKeepsIt) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string pem = certificate();
  const auto [fingerprint, lastDay] = facts(pem);
  ASSERT_EQ(fingerprint.size(), 95u);
  const std::string p = std::to_string(port_);
  const std::string line = "[ordivex] https sur https://127.0.0.1:" + p + " (certificat SHA-256 " +
                           fingerprint + ", valable jusqu'au " + lastDay + ")";
  std::vector<std::string> first = messages(service_->stderrText());
  ASSERT_GE(first.size(), 2u) << service_->stderrText();
  EXPECT_EQ(first[0], "[ordivex] écoute sur http://127.0.0.1:" + p + " (v0.1.0)");
  EXPECT_EQ(first[1], line);
  const std::string key = readFile(dir() + "/loopback.key");
  EXPECT_EQ(service_->stderrText().find(key.substr(28, 40)), std::string::npos);

  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(certificate(), pem);
  EXPECT_EQ(readFile(dir() + "/loopback.key"), key);
  std::vector<std::string> second = messages(service_->stderrText());
  ASSERT_GE(second.size(), 2u);
  EXPECT_EQ(second[1], "[ordivex] https sur https://127.0.0.1:" + std::to_string(port_) +
                           " (certificat SHA-256 " + fingerprint + ", valable jusqu'au " + lastDay +
                           ")");
  TlsClient tls(port_, {TLS1_2_VERSION, TLS1_3_VERSION, "http/1.1", pem, "", ""});
  ASSERT_TRUE(tls.connected()) << tls.failure();
  EXPECT_EQ(tls.verifyResult(), X509_V_OK);
}

TEST_F(TlsE2E, NoCertificateMeansPlainOnlyAndTlsClosed) {
  // A file where the configuration folder goes: nothing can be stored.
  writeFile(home_.path() + "/.config", "not a folder");
  ASSERT_NO_FATAL_FAILURE(start());
  const std::vector<std::string> m = messages(service_->stderrText());
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(m[1].rfind("[ordivex] https désactivé (certificat non enregistré : mkdir ", 0), 0u)
      << m[1];
  EXPECT_NE(m[1].find(") : seul http est servi"), std::string::npos) << m[1];
  TlsClient tls(port_);
  EXPECT_FALSE(tls.connected());
  auto r = roundTrip(port_, rawRequest("GET", "/health", port_));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// The header time (1 s in ordivex_short_limits) bounds the handshake; bytes
// that are no TLS after the first end the connection; the others go on.
TEST_F(TlsE2E, StalledAndGarbledHandshakesAreClosed) {
  ASSERT_NO_FATAL_FAILURE(start(ORDIVEX_SHORT_LIMITS_BINARY));
  struct Case {
    std::string name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"the first byte alone", "\x16"},
      {"a record header that promises more", std::string("\x16\x03\x01\x02\x00", 5)},
      {"garbage after the first byte", "\x16garbage that is no TLS record\r\n\r\n"},
      {"an HTTP request after the first byte", "\x16GET /health HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"a record of the wrong length",
       std::string("\x16\x03\x01\xff\xff", 5) + std::string(70000, 'A')},
  };
  std::vector<int> fds;
  for (const Case& c : cases) {
    const int fd = connectTo(port_);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.bytes.size()));
    fds.push_back(fd);
  }
  // Meanwhile the service serves others at once.
  ASSERT_NO_FATAL_FAILURE(expectServing());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(closedWithin(fds[i], 10s));
    ::close(fds[i]);
  }
  // A client that never speaks after connecting is closed as an idle one.
  const int idle = connectTo(port_);
  EXPECT_TRUE(closedWithin(idle, 10s));
  ::close(idle);
  ASSERT_NO_FATAL_FAILURE(expectServing());
}

// The handshake counts in the header time (1 s in ordivex_short_limits):
// a hello sent in two halves 600 ms apart, then a header a byte every 15 ms,
// whole 1.3 s after the first byte, gets 408, while the same header after a
// quick handshake is served.
TEST_F(TlsE2E, TheHandshakeCountsInTheHeaderTime) {
  ASSERT_NO_FATAL_FAILURE(start(ORDIVEX_SHORT_LIMITS_BINARY));
  const std::string request = rawRequest("GET", "/health", port_, {"Connection: close"});
  for (const bool slowHello : {false, true}) {
    SCOPED_TRACE(slowHello ? "a slow hello" : "a quick hello");
    HandDrivenTls tls(port_);
    const std::string hello = tls.hello();
    ASSERT_GT(hello.size(), 50u);
    if (slowHello) {
      ASSERT_TRUE(tls.sendRaw(hello.substr(0, 50)));
      std::this_thread::sleep_for(600ms);
      ASSERT_TRUE(tls.sendRaw(hello.substr(50)));
    } else {
      ASSERT_TRUE(tls.sendRaw(hello));
    }
    ASSERT_TRUE(tls.finishHandshake(5s));
    const std::size_t slowPart = 45;  // a byte every 15 ms: 675 ms
    ASSERT_GT(request.size(), slowPart);
    for (std::size_t i = 0; i < slowPart; ++i) {
      if (!tls.send(request.substr(i, 1))) break;
      std::this_thread::sleep_for(15ms);
    }
    tls.send(request.substr(slowPart));
    const std::string reply = withoutDate(tls.readToEnd(5s));
    if (slowHello) {
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << reply;
    } else {
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    }
  }
  ASSERT_NO_FATAL_FAILURE(expectServing());
}

// Handshakes under way at once are capped (16 an event thread in
// ordivex_short_limits); those past the cap wait their turn, not read. Of
// 60 hellos that stop after 50 bytes, those under way are closed once they
// have had their grace (200 ms), waiting ones taking their place, and each
// is closed by the end of its header time (1 s). A client whose handshake
// comes after them all waits its turn, and goes through.
TEST_F(TlsE2E, HalfOpenHandshakesAreCappedAndTheRestWaitTheirTurn) {
  ASSERT_NO_FATAL_FAILURE(start(ORDIVEX_SHORT_LIMITS_BINARY));
  constexpr int kHellos = 60;
  std::vector<std::unique_ptr<HandDrivenTls>> halfOpen;
  for (int i = 0; i < kHellos; ++i) {
    halfOpen.push_back(std::make_unique<HandDrivenTls>(port_));
    ASSERT_TRUE(halfOpen.back()->sendRaw(halfOpen.back()->hello().substr(0, 50)));
  }
  TlsClient late(port_);
  ASSERT_TRUE(late.connected()) << late.failure();
  ASSERT_TRUE(late.send(rawRequest("GET", "/health", port_)));
  const std::string reply = late.readReply();
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  int closed = 0;
  for (auto& h : halfOpen) closed += closedWithin(h->fd(), 5s) ? 1 : 0;
  EXPECT_EQ(closed, kHellos);
  ASSERT_NO_FATAL_FAILURE(expectServing());
}

// Random bytes after a real handshake's start, and after a finished one:
// the connection ends, the service stays up.
TEST_F(TlsE2E, HostileBytesNeverStopTheService) {
  ASSERT_NO_FATAL_FAILURE(start(ORDIVEX_SHORT_LIMITS_BINARY));
  std::mt19937 random(26);
  for (int round = 0; round < 40; ++round) {
    const int fd = connectTo(port_);
    ASSERT_GE(fd, 0);
    std::string bytes(1 + random() % 600, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    bytes[0] = '\x16';
    if (round % 2 == 0) {
      bytes.replace(1, 2, "\x03\x03");  // a plausible record version
    }
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    EXPECT_TRUE(closedWithin(fd, 10s)) << "round " << round;
    ::close(fd);
  }
  ASSERT_NO_FATAL_FAILURE(expectServing());
}

// While a reply waits (POST /pair and its dialog), the service watches a TLS
// client through its session: the client's leaving, however it leaves, is
// seen at once and the dialog withdrawn; a request pipelined behind the
// waiting one is no leaving and gets its reply after it.
TEST_F(TlsE2E, WaitingRepliesSeeTheClientLeaveAndKeepPipelinedRequests) {
  ASSERT_NO_FATAL_FAILURE(startWithDialog());
  const std::string abandoned = "[ordivex] appairage abandonn\xC3\xA9 par " + kTestOrigin +
                                " (page ferm\xC3\xA9"
                                "e)";
  const struct {
    const char* name;
    TlsClient::Leaving how;
  } leavings[] = {
      {"closing alert", TlsClient::Leaving::closeNotify},
      {"end of stream without an alert", TlsClient::Leaving::endOfStream},
      {"reset", TlsClient::Leaving::reset},
  };
  std::size_t round = 0;
  for (const auto& l : leavings) {
    SCOPED_TRACE(l.name);
    ++round;
    TlsClient leaving(port_);
    ASSERT_TRUE(leaving.connected()) << leaving.failure();
    ASSERT_TRUE(leaving.send(postPair(port_)));
    int dialog = 0;
    ASSERT_TRUE(eventually([&] { return (dialog = newDialog()) != 0; }));
    ASSERT_TRUE(alive(dialog));
    leaving.leave(l.how);
    EXPECT_TRUE(eventually([&] { return !alive(dialog); }, 5s)) << "the dialog outlived its page";
    EXPECT_TRUE(eventually([&] { return countOf(log(), abandoned) == round; })) << log();
  }

  TlsClient client(port_);
  ASSERT_TRUE(client.connected()) << client.failure();
  // One request in the POST's record, one in a record sent while it waits.
  ASSERT_TRUE(client.send(postPair(port_) + rawRequest("GET", "/health", port_)));
  int dialog = 0;
  ASSERT_TRUE(eventually([&] { return (dialog = newDialog()) != 0; }));
  ASSERT_TRUE(client.send(rawRequest("GET", "/health", port_)));
  std::this_thread::sleep_for(1s);  // the service has looked at the connection meanwhile
  ASSERT_TRUE(alive(dialog)) << "a pipelined request taken for a leaving";
  writeFile(ctl_.path() + "/answer.tmp", "1\n");
  std::filesystem::rename(ctl_.path() + "/answer.tmp", ctl_.path() + "/answer");
  const std::string refused = client.readReply();
  EXPECT_EQ(refused.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << refused;
  for (int i = 0; i < 2; ++i) {
    const std::string health = client.readReply();
    EXPECT_EQ(health.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << health;
    EXPECT_NE(health.find("{\"status\":\"ok\""), std::string::npos) << health;
  }
  EXPECT_EQ(countOf(log(), abandoned), round);
  ASSERT_NO_FATAL_FAILURE(expectServing());
}

// A request's record may come in pieces, and records may share a segment:
// each request is answered, and none waits for bytes that came with an
// earlier one.
TEST_F(TlsE2E, RecordsCutOrJoinedInTheirSegmentsAreEachAnswered) {
  ASSERT_NO_FATAL_FAILURE(start());
  HandDrivenTls tls(port_);
  ASSERT_TRUE(tls.sendRaw(tls.hello()));
  ASSERT_TRUE(tls.finishHandshake(10s));
  const std::string health = rawRequest("GET", "/health", port_);
  const std::string a = tls.seal(health);
  const std::string b = tls.seal(health);
  const std::string c = tls.seal(health);
  const std::string d = tls.seal(rawRequest("GET", "/health", port_, {"Connection: close"}));
  // a's header alone; the rest of a, the whole of b and the first bytes of
  // c; the rest of c with d.
  for (const std::string& segment :
       {a.substr(0, 5), a.substr(5) + b + c.substr(0, 3), c.substr(3) + d}) {
    ASSERT_TRUE(tls.sendRaw(segment));
    std::this_thread::sleep_for(100ms);
  }
  const std::string got = tls.readToEnd(10s);
  EXPECT_EQ(countOf(got, "HTTP/1.1 200 OK\r\n"), 4u) << got;
  ASSERT_NO_FATAL_FAILURE(expectServing());
}

}  // namespace
}  // namespace ordivex::testing
