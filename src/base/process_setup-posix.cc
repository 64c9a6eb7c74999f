// What the process set-up shares on Linux and macOS.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>

#include "base/process_setup.h"

namespace ordivex {

namespace {

void ignoreSignal(int) {}

}  // namespace

std::size_t connectionRoom(std::size_t wanted) {
  // Descriptors the service keeps for itself besides its connections. Under
  // a limit too low to keep them aside, running out of descriptors is left
  // to the accept's back-off.
  constexpr rlim_t kReserve = 64;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY ||
      lim.rlim_cur <= 2 * kReserve) {
    return wanted;
  }
  return std::min<std::size_t>(wanted, static_cast<std::size_t>(lim.rlim_cur - kReserve));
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
