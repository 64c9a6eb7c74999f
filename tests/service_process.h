// End-to-end test support: start the real ordivex binary with its own
// environment and talk raw HTTP to it over a socket.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "testing/temp_dir.h"

namespace ordivex::testing {

// Polls pred until it holds (true) or limit has passed (false).
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A TCP port on 127.0.0.1 that was free a moment ago.
int freePort();

// Whether the system has the IPv6 loopback address ::1.
bool hasIpv6Loopback();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view content);

struct ProcessOptions {
  std::vector<std::string> args;  // after argv[0]
  // The environment is exactly this: nothing is inherited.
  std::map<std::string, std::string> env;
  std::string workDir;        // empty: the test's own
  std::string argv0;          // empty: the binary's path
  std::string program;        // empty: the ordivex binary
  int maxOpenFiles = 0;       // > 0: RLIMIT_NOFILE of the child
  int softOpenFiles = 0;      // > 0: the soft RLIMIT_NOFILE alone (the hard one stays)
  long maxAddressSpace = 0;   // > 0: RLIMIT_AS of the child, in bytes
  bool stderrToPipe = false;  // standard error is a pipe; see closeStderrPipe
};

// The program under test is chosen when the tests run: ORDIVEX_TEST_BINARY
// names it (by default the ordivex built beside the tests), and
// ORDIVEX_TEST_WRAPPER, when set, is the command (words split at spaces)
// that starts it, the program's path and arguments after it: the Windows
// build runs through tests/windows/wine_run.sh --prefix DIR.
inline constexpr char kBinaryVar[] = "ORDIVEX_TEST_BINARY";
inline constexpr char kWrapperVar[] = "ORDIVEX_TEST_WRAPPER";

// The ordivex binary under test.
std::string binaryPath();

// The words of the wrapper command; empty without one.
std::vector<std::string> wrapperWords();

// How long a client waits for a reply by default: 20 s, three times that for
// a program started through a wrapper (Wine), whose first requests on a busy
// machine take seconds.
std::chrono::milliseconds replyLimit();

// An environment for the service: HOME, PATH and ORDIVEX_PORT set.
std::map<std::string, std::string> serviceEnv(const std::string& home, int port);

class ServiceProcess;

// Starts the service on a free port with its own HOME (serviceEnv plus the
// extra variables) and waits until it listens; the port goes to *port. A
// service that does not listen makes the calling test fail.
std::unique_ptr<ServiceProcess> startListening(
    const std::string& home, int* port, const std::map<std::string, std::string>& extra = {});

class ServiceProcess {
 public:
  explicit ServiceProcess(ProcessOptions options);
  ~ServiceProcess();  // kills the process if it still runs
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Waits until the port accepts connections; false if the process ended
  // or the time ran out first.
  bool waitListening(int port, std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Waits for the end of the process; its exit status, or nullopt when it
  // ran out of time or died of a signal.
  std::optional<int> waitExit(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits for the end of the process; the signal that ended it, or nullopt
  // when it ran out of time or exited.
  std::optional<int> waitSignal(std::chrono::milliseconds limit = std::chrono::seconds(10));

  bool running();
  pid_t pid() const { return pid_; }
  std::string stdoutText() const;
  std::string stderrText() const;
  // Closes the reading end of the standard error pipe (stderrToPipe), what
  // it had received unread.
  void closeStderrPipe();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  TempDir outDir_;
  int stderrPipe_ = -1;
};

struct HttpReply {
  std::string statusLine;  // without CRLF
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order sent
  std::string body;
  std::string raw;  // the whole reply as received

  // The first value of a header, name compared without case; nullopt if absent.
  std::optional<std::string> header(std::string_view name) const;
  bool has(std::string_view name) const { return header(name).has_value(); }
  // Header names in the order received.
  std::vector<std::string> headerNames() const;
};

// One client connection.
class HttpClient {
 public:
  explicit HttpClient(int port);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes);
  // Reads one reply; a reply to HEAD has no body whatever Content-Length
  // says. nullopt when the connection ended first.
  std::optional<HttpReply> read(bool headRequest = false,
                                std::chrono::milliseconds limit = replyLimit());
  // True when the server has closed the connection (reads EOF or reset).
  bool closedByPeer(std::chrono::milliseconds limit = std::chrono::seconds(5));
  void close();

 private:
  int fd_ = -1;
  std::string pending_;
};

// The reply with its Date line taken out, the one line that varies.
std::string withoutDate(const std::string& raw);

// The bytes of a JSON reply of the service, Date line left out: the CORS
// headers of an allowed origin (none when allowedOrigin is empty), the JSON
// content type, the length and the body.
std::string jsonReplyBytes(std::string_view statusLine, std::string_view allowedOrigin,
                           std::string_view body);

// Sends one request on a new connection and reads the reply.
std::optional<HttpReply> roundTrip(int port, std::string_view request, bool headRequest = false);

// What a program run to its end printed (standard output, then standard
// error), and its exit status; none when it did not end within 60 s.
struct ProgramRun {
  std::optional<int> status;
  std::string output;
};

// Runs a helper program (a test's Python script) with PATH /usr/bin:/bin
// and LANG C.UTF-8, to its end.
ProgramRun runProgram(const std::string& program, std::vector<std::string> args);

// "GET /path HTTP/1.1" with Host 127.0.0.1:<port> and the extra header lines
// (each "Name: value"), ending with the blank line.
std::string rawRequest(std::string_view method, std::string_view target, int port,
                       const std::vector<std::string>& headers = {});

}  // namespace ordivex::testing
