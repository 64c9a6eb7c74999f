/*
 * Lets a call through once the stored time is reached, then moves that time to one second after
 * the call.
 */
#include "base/log_throttle.h"

namespace ordivex {

bool OncePerSecond::allow(std::chrono::steady_clock::time_point now) {
  const std::int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::int64_t next = next_.load();
  // A failed exchange reloads next, so a thread that lost the race is checked against the winner's
  // time.
  do {
    if (ms < next) return false;
  } while (!next_.compare_exchange_weak(next, ms + 1000));
  return true;
}

}  // namespace ordivex
