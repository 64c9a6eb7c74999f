/*
 * Starts a service as a child process, finds it a port, talks HTTP to it over plain sockets and
 * collects its output and end. The usual path is freePort(), serviceEnv(), a ServiceProcess,
 * waitListening(), then an HttpClient or roundTrip() with bytes from rawRequest(). The child's
 * output goes to files in a folder of its own, or its stderr to a pipe, and is read back as text.
 * Waiting is done by polling: running() reaps the child and stores its status, which waitExit()
 * and waitSignal() then interpret. Replies are parsed by hand, so that tests can compare the exact
 * bytes.
 */
#include "service_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace ordivex::testing {

using Clock = std::chrono::steady_clock;

namespace {

// An empty TMPDIR counts as unset; otherwise the counter file would land in the root folder.
std::string tempBase() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

// Whether a listener could bind port on 127.0.0.1 and, where the system has
// it, on [::1], as the service does.
bool bindable(int port) {
  const int v4 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The socket is bound but never listens, and it is closed again before the answer is used, so
  // the port is free for the service afterwards.
  const bool ok = ::bind(v4, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(v4);
  if (!ok) return false;
  const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A system without IPv6 sockets has no [::1] to take, so the IPv4 answer stands.
  if (v6 < 0) return true;
  int only = 1;
  ::setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  sockaddr_in6 sa6{};
  sa6.sin6_family = AF_INET6;
  sa6.sin6_port = htons(static_cast<uint16_t>(port));
  sa6.sin6_addr = in6addr_loopback;
  // errno is read straight after the failed bind, before close() can change it. A missing ::1
  // address is no conflict; a port in use gives another error and makes the port unusable.
  const bool ok6 = ::bind(v6, reinterpret_cast<sockaddr*>(&sa6), sizeof sa6) == 0 ||
                   errno == EADDRNOTAVAIL || errno == EAFNOSUPPORT;
  ::close(v6);
  return ok6;
}

}  // namespace

// The ports come from below the system's ephemeral range (32768 to 60999 on
// Linux), so that no client connection of a test running beside this one
// holds the port as its own end when the service comes to bind it, and from
// one counter shared by every test program of the run (a file under a lock),
// so that two tests running at once never get the same port. A port found
// taken is passed over.
int freePort() {
  constexpr int kFirst = 20000;
  constexpr int kLast = 32767;
  constexpr int kCount = kLast - kFirst + 1;
  const std::string counter = tempBase() + "/ordivex-test-ports";
  const int fd = ::open(counter.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // The lock is held from before the read until after the write, so two test programs can't both
  // read the same number. Without the file the search still runs, from a start derived from the
  // process id.
  if (fd >= 0) ::flock(fd, LOCK_EX);
  // One byte fewer than the buffer is read, so the text stays NUL-terminated for atoi.
  char text[16] = {};
  const ssize_t got = fd >= 0 ? ::pread(fd, text, sizeof text - 1, 0) : -1;
  int next = got > 0 ? std::atoi(text) : 0;
  // A missing, empty or out-of-range counter gives a start that differs between processes: pid
  // 30000 gives 20000 + 30000 % 12768 = 24464.
  if (next < kFirst || next > kLast) next = kFirst + static_cast<int>(::getpid() % kCount);
  int port = 0;
  // At most one full round of the range. When no port can be bound, port stays 0 and that is what
  // the caller gets.
  for (int tried = 0; tried < kCount && port == 0; ++tried) {
    if (bindable(next)) port = next;
    // next moves on even after a hit, so the stored number is the one after the port handed out:
    // 24464 is returned and 24465 stored. After 32767 it goes back to 20000.
    next = next == kLast ? kFirst : next + 1;
  }
  if (fd >= 0) {
    const std::string value = std::to_string(next) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, value.data(), value.size(), 0) < 0) {
      // The next test starts from a port of its own choosing.
    }
    ::close(fd);  // and with it the lock
  }
  return port;
}

// The port is left at 0, so the kernel picks a free one and a busy port can't be the reason for a
// failure.
bool hasIpv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

// A file that is missing or can't be opened reads as an empty string, so callers can't tell it
// from an empty file. It reads to the end rather than asking for the size, which also suits /proc
// files, whose size is reported as 0.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string binaryPath() {
  const char* chosen = std::getenv(kBinaryVar);
  return chosen != nullptr && *chosen != '\0' ? chosen : ORDIVEX_BINARY;
}

// Splits at white space only and knows no quoting, so a path with a space in it becomes two words.
// No words means that the program runs directly, which other functions here test with empty().
std::vector<std::string> wrapperWords() {
  std::vector<std::string> words;
  const char* wrapper = std::getenv(kWrapperVar);
  std::istringstream in(wrapper != nullptr ? wrapper : "");
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// 20 seconds, or 60 when the program runs through a wrapper.
std::chrono::milliseconds replyLimit() {
  const std::chrono::milliseconds limit = std::chrono::seconds(20);
  return wrapperWords().empty() ? limit : 3 * limit;
}

// The map starts empty and becomes the child's whole environment, so a variable of the test
// process reaches the service only if it is named here or added by the caller.
std::map<std::string, std::string> serviceEnv(const std::string& home, int port) {
  std::map<std::string, std::string> env;
  env["HOME"] = home;
  const char* path = std::getenv("PATH");
  env["PATH"] = path ? path : "/usr/bin:/bin";
  env["ORDIVEX_PORT"] = std::to_string(port);
  env["TZ"] = "UTC";
  // Sanitizer settings pass through so that findings stop the service too.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) env[name] = v;
  }
  return env;
}

std::unique_ptr<ServiceProcess> startListening(const std::string& home, int* port,
                                               const std::map<std::string, std::string>& extra) {
  *port = freePort();
  ProcessOptions o;
  o.env = serviceEnv(home, *port);
  // Comes after serviceEnv() so that the caller's values win over the defaults.
  for (const auto& [k, v] : extra) o.env[k] = v;
  auto service = std::make_unique<ServiceProcess>(o);
  if (!service->waitListening(*port)) {
    // A fatal failure: a caller that checks for it (ASSERT_NO_FATAL_FAILURE)
    // stops its test here rather than go on against no service.
    [&] {
      // FAIL() returns from the enclosing function without a value, which only a void function
      // allows, hence the lambda. The outer function goes on and still returns the process object.
      FAIL() << "the service does not listen on port " << *port << "\n" << service->stderrText();
    }();
  }
  return service;
}

ServiceProcess::ServiceProcess(ProcessOptions options) {
  const std::string program = options.program.empty() ? binaryPath() : options.program;
  std::vector<std::string> argvStore = wrapperWords();
  const bool wrapped = !argvStore.empty();
  // A wrapper is run by its path; the program keeps its own argv0 only unwrapped.
  const std::string run = wrapped ? argvStore.front() : program;
  // With the wrapper "/usr/bin/wine" and one argument "x", argv is "/usr/bin/wine", the program,
  // "x", and the first word is what gets executed. execve does not search PATH.
  argvStore.push_back(options.argv0.empty() || wrapped ? program : options.argv0);
  for (auto& a : options.args) argvStore.push_back(a);
  std::vector<std::string> envStore;
  for (auto& [k, v] : options.env) envStore.push_back(k + "=" + v);
  // The pointers refer into argvStore and envStore, so both must be complete first: a later
  // push_back could move the strings. All of this is built before the fork, because in the child
  // of a threaded process the allocator's lock may be held by a thread that no longer exists.
  std::vector<char*> argv, envp;
  for (auto& s : argvStore) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : envStore) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string out = outDir_.path() + "/stdout";
  const std::string err = outDir_.path() + "/stderr";

  int errPipe[2] = {-1, -1};
  // Close-on-exec keeps both ends out of other programs the test starts; dup2 clears the flag on
  // the child's copy at descriptor 2.
  if (options.stderrToPipe && ::pipe2(errPipe, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    // The child opens the files itself, so until it gets there the parent reads empty text.
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = options.stderrToPipe
                      ? errPipe[1]
                      : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    const int n = ::open("/dev/null", O_RDONLY);
    ::dup2(n, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::close_range(3, ~0U, 0);  // nothing of the test process leaks into the child
    // Set once the child's own files are open, so the limit can't get in their way. Soft and hard
    // limit are both lowered, and resource limits survive execve.
    if (options.maxOpenFiles > 0) {
      const rlimit lim{static_cast<rlim_t>(options.maxOpenFiles),
                       static_cast<rlim_t>(options.maxOpenFiles)};
      ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    // Only the soft limit changes here; the service may raise it again up to the hard one.
    if (options.softOpenFiles > 0) {
      rlimit lim{};
      ::getrlimit(RLIMIT_NOFILE, &lim);
      lim.rlim_cur = static_cast<rlim_t>(options.softOpenFiles);
      ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    if (options.maxAddressSpace > 0) {
      const rlimit lim{static_cast<rlim_t>(options.maxAddressSpace),
                       static_cast<rlim_t>(options.maxAddressSpace)};
      ::setrlimit(RLIMIT_AS, &lim);
    }
    // The change of folder precedes execve, so a relative program path is looked up from workDir.
    // Status 126 means the folder failed, 127 that the program could not be executed.
    if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0) ::_exit(126);
    ::execve(run.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // The parent has to give up its write end, or a reader of the pipe would never see the end of
  // the stream after the service has gone.
  if (options.stderrToPipe) {
    ::close(errPipe[1]);
    stderrPipe_ = errPipe[0];
  }
}

// May be called repeatedly, as the destructor does after a test has closed the pipe. Once no read
// end is left, a service that writes to stderr gets SIGPIPE or EPIPE.
void ServiceProcess::closeStderrPipe() {
  if (stderrPipe_ >= 0) ::close(stderrPipe_);
  stderrPipe_ = -1;
}

ServiceProcess::~ServiceProcess() {
  closeStderrPipe();
  // A reaped child's process id may already belong to another process, so it must not be signalled
  // again.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// More than a query: the call that finds the child ended also reaps it and keeps its status in
// status_. reaped_ stops later calls from waiting for an id that is no longer this child's.
bool ServiceProcess::running() {
  if (reaped_) return false;
  const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    return false;
  }
  return true;
}

bool ServiceProcess::waitListening(int port, std::chrono::milliseconds limit) {
  // A program started through a wrapper (Wine) takes longer to start.
  if (!wrapperWords().empty()) limit *= 6;
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    // A service that ends early is reported at once instead of after the whole limit.
    if (!running()) return false;
    // Each attempt takes a new socket, since one whose connect failed can't be portably reused.
    // The successful attempt is a real connection, which the service sees open and close without a
    // request.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    ::close(fd);
    // The port is the service's only if it still runs: one that could not
    // bind ends with its fatal line.
    if (ok) return running();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Gives the exit status, or nothing when the time runs out or a signal ended the process. The
// state is checked before the clock, so a child that has already ended is reported even with a
// limit of zero.
std::optional<int> ServiceProcess::waitExit(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (running()) {
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  return std::nullopt;
}

// The counterpart of waitExit() for a death by signal; a normal exit gives nothing. Both read the
// stored status, so one can be called after the other.
std::optional<int> ServiceProcess::waitSignal(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (running()) {
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFSIGNALED(status_)) return WTERMSIG(status_);
  return std::nullopt;
}

std::string ServiceProcess::stdoutText() const { return readFile(outDir_.path() + "/stdout"); }
// Can be read while the service runs and then holds what was written so far. With stderrToPipe no
// such file is made, and the text is empty.
std::string ServiceProcess::stderrText() const { return readFile(outDir_.path() + "/stderr"); }

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // The lengths are compared first, so "Content" doesn't match "Content-Type". Case is ignored,
    // and the first of several equal names wins.
    if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return std::nullopt;
}

std::vector<std::string> HttpReply::headerNames() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

HttpClient::HttpClient(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // After a failed connect fd_ is -1, which read() answers with no reply and closedByPeer() with
  // true.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) close();
}

HttpClient::~HttpClient() { close(); }

void HttpClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool HttpClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a connection closed by the service into a false result; otherwise SIGPIPE
    // could end the test program. send may take only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {

// Reads more bytes into buf; false on EOF, error or time-out.
bool readMore(int fd, std::string& buf, Clock::time_point end) {
  // The time left is worked out anew from one fixed end, so a peer that sends single bytes slowly
  // can't stretch the limit.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[65536];
  const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buf.append(chunk, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

std::optional<HttpReply> HttpClient::read(bool headRequest, std::chrono::milliseconds limit) {
  if (fd_ < 0) return std::nullopt;
  const auto end = Clock::now() + limit;
  std::size_t headerEnd;
  // pending_ may already hold a reply that arrived together with the previous one, so it is
  // searched before the socket is read.
  while ((headerEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!readMore(fd_, pending_, end)) return std::nullopt;
  }
  HttpReply reply;
  const std::string head = pending_.substr(0, headerEnd);
  std::size_t lineEnd = head.find("\r\n");
  reply.statusLine = head.substr(0, lineEnd);
  // In "HTTP/1.1 200 OK" the code starts at offset 9 and ends at 12, the least length accepted.
  if (reply.statusLine.size() >= 12) reply.status = std::atoi(reply.statusLine.c_str() + 9);
  while (lineEnd != std::string::npos) {
    const std::size_t start = lineEnd + 2;
    // head stops before the blank line, so the last header has no line break after it: find gives
    // npos, the rest is taken and the loop ends.
    lineEnd = head.find("\r\n", start);
    const std::string line =
        head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers.emplace_back(line.substr(0, colon), value);
  }
  std::size_t bodyLen = 0;
  // A reply to HEAD may name a Content-Length without sending a body; waiting for those bytes
  // would run into the time-out.
  const bool noBody = headRequest || reply.status == 204 || reply.status == 304 ||
                      (reply.status >= 100 && reply.status < 200);
  if (!noBody) {
    if (auto cl = reply.header("Content-Length")) {
      bodyLen = std::stoul(*cl);
    } else {
      // No length: the body runs to the end of the connection.
      while (readMore(fd_, pending_, end)) {
      }
      bodyLen = pending_.size() - headerEnd - 4;
    }
  }
  // The 4 is the blank line's "\r\n\r\n": with headerEnd 100 and a body of 20 bytes, 124 bytes are
  // needed.
  while (pending_.size() < headerEnd + 4 + bodyLen) {
    if (!readMore(fd_, pending_, end)) return std::nullopt;
  }
  reply.body = pending_.substr(headerEnd + 4, bodyLen);
  reply.raw = pending_.substr(0, headerEnd + 4 + bodyLen);
  // Only this reply is removed; bytes after it stay for the next read() on the same connection.
  pending_.erase(0, headerEnd + 4 + bodyLen);
  return reply;
}

// Data that still arrives is thrown away while waiting. A reset counts as closed just like an
// orderly end, and only running out of time or a failed poll gives false.
bool HttpClient::closedByPeer(std::chrono::milliseconds limit) {
  if (fd_ < 0) return true;
  const auto end = Clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return true;
  }
}

std::string withoutDate(const std::string& raw) {
  // The match stops at the carriage return, so the other headers stay as they are. What is left
  // can be compared with jsonReplyBytes(), which writes no Date.
  return std::regex_replace(raw, std::regex("Date: [^\r]*\r\n"), "");
}

// The order of the headers is part of the expectation, as the result is one string. An empty
// allowedOrigin leaves out the three Access-Control lines, while Vary stays. The body {"ok":true}
// gives Content-Length: 11.
std::string jsonReplyBytes(std::string_view statusLine, std::string_view allowedOrigin,
                           std::string_view body) {
  std::string r;
  r.append(statusLine).append("\r\nVary: Origin\r\nCache-Control: no-store\r\n");
  if (!allowedOrigin.empty()) {
    r.append("Access-Control-Allow-Origin: ").append(allowedOrigin).append("\r\n");
    r.append("Access-Control-Allow-Headers: Authorization, Content-Type\r\n");
    r.append("Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n");
  }
  r.append("Content-Type: application/json; charset=utf-8\r\n");
  r.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n\r\n");
  r.append(body);
  return r;
}

// Uses ServiceProcess for a program that ends by itself, so a configured wrapper applies here too.
// The status is empty after 60 seconds or a death by signal, and a program still running is killed
// when p goes out of scope. The output is all of stdout followed by all of stderr, not in the
// order of writing.
ProgramRun runProgram(const std::string& program, std::vector<std::string> args) {
  ProcessOptions o;
  o.program = program;
  o.args = std::move(args);
  o.env = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
  ServiceProcess p(std::move(o));
  ProgramRun run;
  run.status = p.waitExit(std::chrono::seconds(60));
  run.output = p.stdoutText() + p.stderrText();
  return run;
}

// The connection lasts for this one exchange and is closed when client goes out of scope.
std::optional<HttpReply> roundTrip(int port, std::string_view req, bool headRequest) {
  HttpClient client(port);
  if (!client.connected() || !client.send(req)) return std::nullopt;
  return client.read(headRequest);
}

// Each entry of headers is a complete "Name: value" line without its line break. No body or
// Content-Length is added; a caller who needs them supplies them.
std::string rawRequest(std::string_view method, std::string_view target, int port,
                       const std::vector<std::string>& headers) {
  std::string r;
  r.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  r.append("Host: 127.0.0.1:").append(std::to_string(port)).append("\r\n");
  for (const auto& h : headers) r.append(h).append("\r\n");
  r.append("\r\n");
  return r;
}

}  // namespace ordivex::testing
