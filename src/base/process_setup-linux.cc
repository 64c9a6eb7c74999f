// Linux (glibc).
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>

#include <mutex>
#include <thread>

#include "base/process_setup.h"

namespace ordivex {

void raiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

void tuneAllocator() {
  // A fixed threshold: blocks of 128 KiB and more are mapped on their own
  // and unmapped when freed. glibc would otherwise raise the threshold after
  // the first such block is freed, and keep later ones in its heaps.
  ::mallopt(M_MMAP_THRESHOLD, 128 << 10);
}

void giveMemoryBack() {
  // One trim at a time: both event threads can finish a large request at
  // once. glibc sets its heap up on first use, and a second thread that
  // comes in meanwhile trims a heap that is not set up yet. When another
  // allocator stands in for malloc (the sanitizer builds), that first use is
  // a trim.
  static std::mutex trimming;
  const std::lock_guard lock(trimming);
  ::malloc_trim(0);
}

unsigned usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

}  // namespace ordivex
