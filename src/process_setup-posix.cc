// What the process set-up shares on Linux and macOS.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>

#include "process_setup.h"

namespace ordivex {

namespace {

void ignoreSignal(int) {}

}  // namespace

std::size_t connectionRoom(std::size_t wanted) {
  // Descriptors the service keeps for itself besides its connections.
  constexpr rlim_t kReserve = 64;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return wanted;
  const rlim_t room = lim.rlim_cur > 2 * kReserve ? lim.rlim_cur - kReserve : lim.rlim_cur / 2;
  return std::min<std::size_t>(wanted, static_cast<std::size_t>(room));
}

void prepareStandardStreams() {}  // POSIX streams are bytes

void survivePipeSignals() {
  struct sigaction sa {};
  sa.sa_handler = ignoreSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace ordivex
