#include "private_pcscd.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>

namespace ordivex::testing {

namespace {
const std::string kDir = "/run/pcscd";
const std::string kComm = kDir + "/pcscd.comm";

// The vpcd ports of the two readers (tests/with_pcscd.sh).
constexpr unsigned kVpcdPorts[] = {35963, 35964};

// Whether the process has ended with all its threads: gone, or a zombie
// whose task folder holds nothing but itself. pcscd has several threads, and
// the first one is a zombie as soon as it has ended while the others may
// still be ending; until the last has, the descriptors they share (the vpcd
// ports among them) are still open.
bool ended(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string stat = readFile(proc + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return true;
  if (stat.compare(close, 3, ") Z") != 0) return false;
  std::error_code ec;
  int tasks = 0;
  for (std::filesystem::directory_iterator it(proc + "/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++tasks;
  }
  return !ec && tasks <= 1;
}

// Whether a socket of this network namespace listens on the TCP port on
// IPv4: a line of /proc/net/tcp "sl local rem st ..." with the local
// address "ADDR:PORT" in hex and the state 0A.
bool listensOn(unsigned port) {
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  std::istringstream table(readFile("/proc/net/tcp"));
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    if (fields >> slot >> local >> remote >> state && local.size() > 5 &&
        local.compare(local.size() - 5, 5, wanted) == 0 && state == "0A") {
      return true;
    }
  }
  return false;
}

// How many of the readers' vpcd ports a socket listens on.
std::size_t vpcdPortsListening() {
  std::size_t n = 0;
  for (const unsigned port : kVpcdPorts) n += listensOn(port) ? 1 : 0;
  return n;
}
}  // namespace

bool besidePrivatePcscd() {
  const char* inside = std::getenv("ORDIVEX_PCSCD_NS");
  return inside != nullptr && std::string_view(inside) == "1";
}

pid_t privatePcscdPid() {
  // A missing file reads as empty text, which atoi turns into 0.
  const pid_t pid = std::atoi(readFile(kDir + "/pcscd.pid").c_str());
  return pid > 0 ? pid : 0;
}

ReplacementPcscd::ReplacementPcscd(Kind kind) {
  up_ = kind == Kind::sameSocket ? startBehindSameSocket() : startWithoutReaders();
}

ReplacementPcscd::~ReplacementPcscd() {
  // pid_ is still -1 when a start gave up before its fork, and kill() with -1 would signal every
  // process the test may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (socket_ >= 0) ::close(socket_);
}

bool ReplacementPcscd::startBehindSameSocket() {
  const std::string next = kComm + ".next";
  socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", next.c_str());
  ::unlink(next.c_str());
  if (::bind(socket_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(socket_, 64) != 0 || ::chmod(next.c_str(), 0777) != 0 ||
      ::rename(next.c_str(), kComm.c_str()) != 0) {
    return false;
  }
  const pid_t old = privatePcscdPid();
  if (old <= 0 || ::kill(old, SIGKILL) != 0) return false;
  // The signal is sent, not yet acted on: until the old daemon has ended,
  // its driver holds the vpcd ports, and the new one's readers would fail
  // to open them ("Open Port ... Failed") and never come.
  if (!eventually([&] { return ended(old); }, std::chrono::seconds(30))) return false;
  // And nothing of this namespace holds them any more.
  if (!eventually([] { return vpcdPortsListening() == 0; }, std::chrono::seconds(30))) {
    return false;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(socket_, 3);
    ::setenv("LISTEN_FDS", "1", 1);
    ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
    ::execlp("pcscd", "pcscd", "--foreground", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Up once its readers are: their ports listen again for the cards.
  return pid_ > 0 && eventually([] { return vpcdPortsListening() == std::size(kVpcdPorts); },
                                std::chrono::seconds(30));
}

bool ReplacementPcscd::startWithoutReaders() {
  const pid_t old = privatePcscdPid();
  if (old <= 0 || ::kill(old, SIGTERM) != 0) return false;
  // The old daemon may stay a zombie of the namespace's first process: go
  // on after a while whether it went or not.
  eventually([&] { return ::kill(old, 0) != 0; }, std::chrono::seconds(5));
  pid_ = ::fork();
  if (pid_ == 0) {
    ::execlp("pcscd", "pcscd", "--foreground", "--config", emptyConf_.path().c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid_ > 0 && eventually(
                         [] {
                           struct stat st {};
                           return ::stat(kComm.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
                         },
                         std::chrono::seconds(30));
}

}  // namespace ordivex::testing
