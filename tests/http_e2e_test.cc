// The HTTP service end to end: the real binary, raw bytes on a socket.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "service_fixture.h"
#include "service_process.h"

namespace ordivex::testing {
namespace {

using namespace std::chrono_literals;

// 55 bytes with the final newline, the figure the HEAD test expects as Content-Length.
const std::string kHealthBody =
    "{\"status\":\"ok\",\"tokenRequired\":true,\"version\":\"0.1.0\"}\n";

// GoogleTest builds a new fixture object for each test, so connections and failures in one test do
// not carry over to the next.
class HttpE2E : public ServiceFixture {
 protected:
  // A fatal assertion returns only from the function it stands in. The wrapper passes a failed
  // start on to SetUp, and GoogleTest then skips the test body instead of sending requests to a
  // service that is not there.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(startService()); }

  // The result is empty when no reply could be had, so callers assert on it before they
  // dereference it.
  std::optional<HttpReply> get(std::string_view target, std::vector<std::string> headers = {}) {
    return roundTrip(port_, rawRequest("GET", target, port_, headers));
  }
  // Ends one header line only. A request built from it needs another "\r\n" to end its header
  // block.
  std::string hostLine() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }
};

TEST_F(HttpE2E, HealthRepliesAreExact) {
  auto r = get("/health", {"Origin: " + kTestOrigin});
  ASSERT_TRUE(r);
  // Date changes from run to run, so it is cut out before the byte comparison and its presence is
  // checked separately. Everything else, header order included, must match.
  EXPECT_EQ(withoutDate(r->raw), jsonReplyBytes("HTTP/1.1 200 OK", kTestOrigin, kHealthBody));
  EXPECT_TRUE(r->has("Date"));

  r = get("/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, kHealthBody);
  // Without an Origin header in the request there is no origin to echo, so the allow header must
  // be absent, not empty.
  EXPECT_FALSE(r->has("Access-Control-Allow-Origin"));

  // The private-network header in the request is what the Access-Control-Allow-Private-Network
  // line in the expected reply answers.
  r = roundTrip(port_, rawRequest("OPTIONS", "/health", port_,
                                  {"Origin: " + kTestOrigin,
                                   "Access-Control-Request-Private-Network: true"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(withoutDate(r->raw),
            "HTTP/1.1 204 No Content\r\n"
            "Vary: Origin\r\n"
            "Cache-Control: no-store\r\n"
            "Access-Control-Allow-Origin: http://localhost:3000\r\n"
            "Access-Control-Allow-Headers: Authorization, Content-Type\r\n"
            "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
            "Access-Control-Allow-Private-Network: true\r\n"
            "\r\n");
}

TEST_F(HttpE2E, HostGuard) {
  const std::string p = std::to_string(port_);
  // Only the two loopback names with the service's own port pass, in upper or lower case. The port
  // is compared as text: for port 8080 the entry "localhost:08080" names the same number and is
  // still refused. A missing port is refused too, as are a trailing dot and the IPv6 and wildcard
  // addresses.
  const struct {
    std::string host;
    int status;
  } cases[] = {
      {"127.0.0.1:" + p, 200},  {"localhost:" + p, 200},    {"LOCALHOST:" + p, 200},
      {"127.0.0.1", 421},       {"localhost", 421},         {"127.0.0.1:80", 421},
      {"localhost:0" + p, 421}, {"localhost.:" + p, 421},   {"[::1]:" + p, 421},
      {"0.0.0.0:" + p, 421},    {"evil.example:" + p, 421},
  };
  for (const auto& c : cases) {
    // Written out by hand so that the table decides the Host line. The Origin is an allowed one,
    // which leaves the host as the only ground for a refusal.
    auto r = roundTrip(port_, "GET /health HTTP/1.1\r\nHost: " + c.host +
                                  "\r\nOrigin: http://localhost:3000\r\n\r\n");
    ASSERT_TRUE(r) << c.host;
    EXPECT_EQ(r->status, c.status) << c.host;
    if (c.status == 421) {
      EXPECT_EQ(withoutDate(r->raw), jsonReplyBytes("HTTP/1.1 421 Misdirected Request", "",
                                                    "{\"error\":\"bad host\"}\n"));
    }
  }
  // An absolute-form target names the host; the Host header is then ignored.
  auto r = roundTrip(port_, "GET http://localhost:" + p + "/health HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The reverse of the case before: a correct Host header does not rescue a target that names
  // another host.
  r = roundTrip(port_, "GET http://x:" + p + "/health HTTP/1.1\r\n" + hostLine() + "\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 421);
  // HTTP/1.0 without Host reaches the handler with no host.
  r = roundTrip(port_, "GET /health HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 421);
  // A preflight with a bad host is refused, not answered.
  r = roundTrip(port_,
                "OPTIONS /health HTTP/1.1\r\nHost: x\r\nOrigin: http://localhost:3000\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 421);
}

TEST_F(HttpE2E, MethodsHeadAndRouting) {
  // Method names are case-sensitive, so "options" is not a preflight: it gets the ordinary 200
  // with the body, where OPTIONS gets 204 without one.
  for (const char* m : {"POST", "PUT", "DELETE", "options"}) {
    auto r = roundTrip(port_, rawRequest(m, "/health", port_));
    ASSERT_TRUE(r) << m;
    EXPECT_EQ(r->status, 200) << m;
    EXPECT_EQ(r->body, kHealthBody) << m;
  }
  // HEAD and the GET after it share one connection on purpose. A body wrongly sent after the HEAD
  // reply would be read as the start of the next status line and break the 404 check.
  HttpClient c(port_);
  ASSERT_TRUE(c.send(rawRequest("HEAD", "/health", port_)));
  // The argument marks a reply to HEAD: its Content-Length announces 55 bytes that never come, and
  // a reader that went by the header would wait for them.
  auto head = c.read(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("Content-Length"), "55");
  EXPECT_EQ(head->header("Content-Type"), "application/json; charset=utf-8");
  // No body bytes follow: the next reply on the connection starts right away.
  ASSERT_TRUE(c.send(rawRequest("GET", "/nope", port_)));
  auto next = c.read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->statusLine, "HTTP/1.1 404 Not Found");

  // "/health/" is here because the route matches the exact path only. The requests carry an
  // allowed origin, yet the expected bytes hold neither Vary nor an allow header: unknown paths
  // are answered without the origin handling that /health gets.
  for (const char* target : {"/health/", "/", "/status"}) {
    auto r = get(target, {"Origin: " + kTestOrigin});
    ASSERT_TRUE(r);
    EXPECT_EQ(withoutDate(r->raw),
              "HTTP/1.1 404 Not Found\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "Content-Length: 19\r\n"
              "\r\n"
              "404 page not found\n")
        << target;
  }
  // The path is cleaned and the query kept: "/./health?x=1" leads to "/health?x=1". Status 307
  // makes a client repeat the request with the same method and body.
  const struct {
    const char* target;
    const char* location;
  } redirects[] = {{"//health", "/health"}, {"/./health?x=1", "/health?x=1"}};
  for (const auto& rd : redirects) {
    auto r = get(rd.target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 307) << rd.target;
    EXPECT_EQ(r->header("Location"), rd.location);
    // The redirect is sent before the handler that adds "Vary: Origin" is reached.
    EXPECT_FALSE(r->has("Vary"));
  }
}

TEST_F(HttpE2E, PersistentConnectionDiscardsBodies) {
  HttpClient c(port_);
  // A body of fixed length, then a chunked one, then a plain GET, pipelined.
  const std::string host = hostLine();
  // All three requests go out in one write, so each body is followed directly by the next request.
  // If the 11 bytes of "hello world" or the chunks were left unread, they would be parsed as the
  // next request line and the later replies would not be 200.
  ASSERT_TRUE(c.send("POST /health HTTP/1.1\r\n" + host + "Content-Length: 11\r\n\r\nhello world" +
                     "POST /health HTTP/1.1\r\n" + host +
                     "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" +
                     "GET /health HTTP/1.1\r\n" + host + "\r\n"));
  for (int i = 0; i < 3; ++i) {
    auto r = c.read();
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->status, 200) << i;
    EXPECT_EQ(r->body, kHealthBody);
  }
  // "Connection: close" ends it after the reply.
  ASSERT_TRUE(c.send("GET /health HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n"));
  ASSERT_TRUE(c.read());
  // Checked only after the reply was read, since the reply must arrive whole before the connection
  // ends.
  EXPECT_TRUE(c.closedByPeer());
}

TEST_F(HttpE2E, LargeCookieHeadersPassOversizedOnesGet431) {
  // Cookies have a larger allowance than other fields: 200 KiB and 900 KiB pass, 1100 KiB does
  // not, while 100 KiB in X-Big is already too much. X-A and X-B together are as large as X-Big
  // and still pass, so the smaller limit holds for a single field, not for the sum.
  const struct {
    std::vector<std::string> headers;
    int status;
  } cases[] = {
      {{"Cookie: a=" + std::string(200 * 1024, 'c')}, 200},
      {{"Cookie: a=" + std::string(900 * 1024, 'c'), "Cookie: b=1"}, 200},
      {{"X-Big: " + std::string(100 * 1024, 'x')}, 431},
      {{"Cookie: a=" + std::string(1100 * 1024, 'c')}, 431},
      {{"X-A: " + std::string(50 * 1024, 'a'), "X-B: " + std::string(50 * 1024, 'b')}, 200},
  };
  for (const auto& c : cases) {
    // A 431 ends its connection, so each case opens its own.
    HttpClient client(port_);
    ASSERT_TRUE(client.send(rawRequest("GET", "/health", port_, c.headers)));
    auto r = client.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status == 431) {
      EXPECT_EQ(r->statusLine, "HTTP/1.1 431 Request Header Fields Too Large");
      EXPECT_TRUE(client.closedByPeer());
    } else {
      EXPECT_EQ(r->body, kHealthBody);
    }
  }
  // The refusals above must cost a connection at most, not the process.
  EXPECT_TRUE(service_->running());
}

TEST_F(HttpE2E, MalformedRequestsGet400AndAClosedConnection) {
  const std::string host = hostLine();
  // Most entries use the correct Host line, so that the fault named beside them is what decides.
  // In the chunked case the header block is valid and only the chunk size "zz" is not hexadecimal:
  // the 400 shows that the body is read before a reply goes out, even though /health has no use
  // for it.
  const std::string cases[] = {
      "GET /health HTTP/1.1\r\n\r\n",                     // 1.1 without Host
      "GET /health HTTP/1.1\r\n" + host + host + "\r\n",  // two Hosts
      "GET /%zz HTTP/1.1\r\n" + host + "\r\n",            // bad escape
      "GET health HTTP/1.1\r\n" + host + "\r\n",          // neither form
      "GET * HTTP/1.1\r\n" + host + "\r\n",               // asterisk, not OPTIONS
      "GET /health HTTP/9.9\r\n" + host + "\r\n",         // version
      "GET /health HTTP/1.1\r\nBad Header\r\n\r\n",       // no colon
      "G(T /health HTTP/1.1\r\n" + host + "\r\n",         // method token
      "GET /health HTTP/1.1\r\n" + host + "Content-Length: x\r\n\r\n",
      "POST /health HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
      std::string("GET /he\0lth HTTP/1.1\r\n", 23) + host + "\r\n",
      // A first byte 0x16 starts TLS: tls_e2e_test.cc sends such bytes.
  };
  for (const auto& bytes : cases) {
    HttpClient c(port_);
    ASSERT_TRUE(c.send(bytes));
    auto r = c.read();
    ASSERT_TRUE(r) << bytes;
    EXPECT_EQ(r->statusLine, "HTTP/1.1 400 Bad Request") << bytes;
    // After a parse error it is unknown where the next request would begin, so the connection
    // cannot be used again.
    EXPECT_TRUE(c.closedByPeer()) << bytes;
  }
  // The asterisk form is valid for OPTIONS alone, the counterpart to "GET *" in the table.
  auto r = roundTrip(port_, "OPTIONS * HTTP/1.1\r\n" + host + "\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(service_->running());
}

TEST_F(HttpE2E, ConnectionsAreServedConcurrently) {
  // A connection that sent half a request does not hold up the others.
  HttpClient stuck(port_);
  // The bytes stop inside a header name, so the service has to keep waiting for more. The client
  // lives until the end of the test, which keeps that connection open while the second one is
  // served.
  ASSERT_TRUE(stuck.send("GET /health HTTP/1.1\r\nHo"));
  auto r = get("/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(HttpStartupE2E, ReportLinesAndOriginsFile) {
  TempDir home;
  const std::string dir = configFolderIn(home.path());
  std::filesystem::create_directories(dir);
  writeFile(dir + "/origins", "# local\r\nhttp://dev.local:5173\r\n\r\n  http://x # note\n");
  const int port = freePort();
  ProcessOptions o;
  o.env = serviceEnv(home.path(), port);
  // Entries are trimmed and the blank one is dropped, but duplicates are kept: dev.local is also
  // in the file and is therefore listed twice below.
  o.env["ORDIVEX_ALLOWED_ORIGINS"] = " http://a , ,http://dev.local:5173";
  ServiceProcess s(o);
  ASSERT_TRUE(s.waitListening(port)) << s.stderrText();
  const std::string err = s.stderrText();
  const std::string token = readFile(dir + "/token");
  ASSERT_EQ(token.size(), 48u);
  const std::string p = std::to_string(port);
  // Every line must carry the date and time, and the capture keeps what follows them.
  const std::regex line("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} (.*)");
  std::vector<std::string> messages;
  std::istringstream in(err);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    messages.push_back(m[1]);
  }
  // The https line's certificate is checked in tls_e2e_test.cc; its form here.
  ASSERT_GE(messages.size(), 2u);
  // A SHA-256 digest has 32 bytes: 31 pairs with a colon and one without. Digest and date differ
  // between runs, so this line is matched by pattern here and then copied into the expected list.
  EXPECT_TRUE(std::regex_match(
      messages[1], std::regex("\\[ordivex\\] https sur https://127\\.0\\.0\\.1:" + p +
                              " \\(certificat SHA-256 ([0-9A-F]{2}:){31}[0-9A-F]{2}, valable "
                              "jusqu'au \\d{4}-\\d{2}-\\d{2}\\)")))
      << messages[1];
  std::vector<std::string> want{
      "[ordivex] écoute sur http://127.0.0.1:" + p + " (v0.1.0)",
      messages[1],
      "[ordivex] +2 origine(s) lue(s) dans " + dir + "/origins",
      "[ordivex] origines autorisées : http://a, http://dev.local:5173, "
      "http://dev.local:5173, http://x # note",
      "[ordivex] attention : aucun navigateur n'envoie l'origine « http://x # note » (contient une "
      "espace)",
      "[ordivex] appairage par dialogue natif · jeton dans " + dir + "/token",
  };
  // The one line added after the report, before 127.0.0.1 accepts.
  if (hasIpv6Loopback()) want.push_back("[ordivex] écoute aussi sur http://[::1]:" + p);
  // Compares whole vectors, so an extra, missing or reordered line fails as well.
  EXPECT_EQ(messages, want);
  // The log names the file that holds the token but must not show the token itself.
  EXPECT_EQ(err.find(token), std::string::npos);

  // An origin of the file is allowed like one of the environment.
  auto r = roundTrip(port, rawRequest("GET", "/health", port, {"Origin: http://x # note"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("Access-Control-Allow-Origin"), "http://x # note");
}

TEST(HttpStartupE2E, DevelopmentModeMakesNoTokenAndSaysSo) {
  TempDir home;
  const int port = freePort();
  ProcessOptions o;
  o.env = serviceEnv(home.path(), port);
  o.env["ORDIVEX_ALLOW_NO_TOKEN"] = "1";
  // A lone comma gives only blank entries. The variable then counts as set with no origins, and
  // the list in the report ends right after the colon.
  o.env["ORDIVEX_ALLOWED_ORIGINS"] = ",";
  ServiceProcess s(o);
  ASSERT_TRUE(s.waitListening(port)) << s.stderrText();
  const std::string err = s.stderrText();
  EXPECT_NE(err.find(" [ordivex] origines autorisées : \n"), std::string::npos) << err;
  EXPECT_NE(err.find(" [ordivex] \u26A0\uFE0F  MODE DEV SANS TOKEN (ORDIVEX_ALLOW_NO_TOKEN=1) "
                     "\u2014 ne pas utiliser en prod\n"),
            std::string::npos)
      << err;
  // No token (the certificate for https is made all the same).
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/.config/zentavolta-ordivex/token"));
  auto r = roundTrip(port, rawRequest("GET", "/health", port));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"status\":\"ok\",\"tokenRequired\":false,\"version\":\"0.1.0\"}\n");
}

TEST(HttpListenE2E, ListenFailuresAreOneFatalLine) {
  // Hold a port so that the service cannot bind it.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the address is still zero, so the system picks a free one, and getsockname below
  // reads back which. Listening keeps the port taken while the first case runs.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof sa;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&sa), &len);
  const std::string taken = std::to_string(ntohs(sa.sin_port));

  // 70000 is above the highest port, 65535. An invalid port is reported without the host, a failed
  // bind with the full address.
  const struct {
    std::string port, fatal;
  } cases[] = {
      {taken, "listen tcp 127.0.0.1:" + taken + ": bind: address already in use"},
      {"70000", "listen tcp: address 70000: invalid port"},
      {"-1", "listen tcp: address -1: invalid port"},
  };
  for (const auto& c : cases) {
    TempDir home;
    ProcessOptions o;
    o.env = serviceEnv(home.path(), 0);
    o.env["ORDIVEX_PORT"] = c.port;
    ServiceProcess s(o);
    EXPECT_EQ(s.waitExit(), 1) << c.port;
    const std::string err = s.stderrText();
    // The search starts before the final newline, at size() - 2, and so finds the newline that
    // ends the line before. If there is none, npos + 1 wraps to 0 and the whole text is the last
    // line.
    const std::size_t last = err.rfind('\n', err.size() - 2);
    const std::string lastLine = err.substr(last + 1);
    // "YYYY/MM/DD HH:MM:SS " takes 10 + 1 + 8 + 1 = 20 characters.
    EXPECT_EQ(lastLine.substr(20), c.fatal + "\n") << err;
    // The address is reported as configured before the port is opened, so this line appears even
    // for a port that cannot be used.
    EXPECT_NE(err.find("écoute sur http://127.0.0.1:" + c.port + " (v0.1.0)"), std::string::npos);
  }
  ::close(holder);
}

TEST(HttpListenE2E, PortZeroListensOnAnyPort) {
  TempDir home;
  ProcessOptions o;
  o.env = serviceEnv(home.path(), 0);
  ServiceProcess s(o);
  // The report shows the configured 0, not the port chosen. The test therefore cannot connect to
  // the service and watches the log instead.
  const std::string line = "écoute sur http://127.0.0.1:0 (v0.1.0)";
  EXPECT_TRUE(eventually([&] { return s.stderrText().find(line) != std::string::npos; }))
      << s.stderrText();
  // And it keeps running on the port the system chose.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(s.running()) << s.stderrText();
}

TEST(HttpListenE2E, AcceptFailuresBackOffAndRecover) {
  TempDir home;
  const int port = freePort();
  ProcessOptions o;
  o.env = serviceEnv(home.path(), port);
  o.maxOpenFiles = 24;
  ServiceProcess s(o);
  ASSERT_TRUE(s.waitListening(port)) << s.stderrText();
  // Open connections until the service runs out of descriptors.
  std::vector<std::unique_ptr<HttpClient>> clients;
  // 40 connections exceed the limit of 24 descriptors. The client side still connects, because the
  // kernel completes the handshake and queues the connection before the service accepts it.
  for (int i = 0; i < 40; ++i) {
    clients.push_back(std::make_unique<HttpClient>(port));
    ASSERT_TRUE(clients.back()->connected());
  }
  std::this_thread::sleep_for(500ms);
  const std::string err = s.stderrText();
  const std::string prefix = "http: Accept error: accept tcp 127.0.0.1:" + std::to_string(port) +
                             ": accept4: too many open files; retrying in ";
  // The pause doubles with each failure in a row: 5, 10, 20 ms, 35 ms in total and well within the
  // wait above. The prefix ends in "in ", so "5ms" cannot match the tail of a longer number.
  EXPECT_NE(err.find(prefix + "5ms\n"), std::string::npos) << err;
  EXPECT_NE(err.find(prefix + "10ms\n"), std::string::npos) << err;
  EXPECT_NE(err.find(prefix + "20ms\n"), std::string::npos) << err;
  // Free descriptors: the waiting connections are served, the pause resets.
  clients.clear();
  // Pauses that kept doubling would add up to 315 ms after six failures, with one of 320 ms under
  // way when the clients close. The wait outlasts it.
  std::this_thread::sleep_for(1200ms);
  auto r = roundTrip(port, rawRequest("GET", "/health", port));
  ASSERT_TRUE(r) << s.stderrText();
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(s.running());
}

}  // namespace
}  // namespace ordivex::testing
