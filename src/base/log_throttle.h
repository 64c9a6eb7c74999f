// A gate for log lines that may come in bursts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace ordivex {

// Lets one log line of a kind through per second: true when this one may go.
class OncePerSecond {
 public:
  bool allow(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

 private:
  std::atomic<std::int64_t> next_{0};
};

}  // namespace ordivex
