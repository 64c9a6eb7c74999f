/*
 * Puts a new pcscd in the place of the running one, either behind a listening socket prepared
 * beforehand or with an empty temporary folder as its configuration. The constructor does the
 * whole exchange and leaves the outcome in up_; the destructor ends and reaps the new daemon
 * whatever the outcome. Both ways take the old daemon's process id from its pid file and signal it
 * before they fork.
 */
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
#include <string>
#include <string_view>

namespace ordivex::testing {

namespace {
const std::string kDir = "/run/pcscd";
const std::string kComm = kDir + "/pcscd.comm";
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
  // The socket gets its final name only once it listens, so a client that connects after the
  // rename reaches a listener even while no daemon runs.
  if (::bind(socket_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(socket_, 64) != 0 || ::chmod(next.c_str(), 0777) != 0 ||
      ::rename(next.c_str(), kComm.c_str()) != 0) {
    return false;
  }
  const pid_t old = privatePcscdPid();
  // SIGKILL leaves the old daemon no chance to clean up on its way out, which could remove the
  // socket file just put in place.
  if (old <= 0 || ::kill(old, SIGKILL) != 0) return false;
  pid_ = ::fork();
  // Socket activation hands over the first socket as descriptor 3 and names the receiving process
  // in LISTEN_PID; exec keeps the process id, so the child can set it for itself.
  if (pid_ == 0) {
    ::dup2(socket_, 3);
    ::setenv("LISTEN_FDS", "1", 1);
    ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
    ::execlp("pcscd", "pcscd", "--foreground", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid_ > 0;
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
