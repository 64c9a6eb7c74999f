// macOS. Its allocator returns large blocks to the system when they are
// freed, by itself.
#include <sys/resource.h>

#include <thread>

#include "base/process_setup.h"

namespace ordivex {

namespace {

// OPEN_MAX of <sys/syslimits.h>: the largest soft limit macOS takes when the
// hard one is unlimited.
constexpr rlim_t kOpenMax = 10240;

}  // namespace

void raiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  const rlim_t want = lim.rlim_max;
  lim.rlim_cur = want;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0 && want > kOpenMax) {
    lim.rlim_cur = kOpenMax;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

void tuneAllocator() {}

void giveMemoryBack() {}

unsigned usableProcessors() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

}  // namespace ordivex
