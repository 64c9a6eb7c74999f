#include "base/process_setup.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

namespace ordivex {
namespace {

// The event threads can each finish a large request at the same moment, and
// this process has not given memory back before.
TEST(GiveMemoryBack, FromManyThreadsAtOnce) {
  constexpr int kThreads = 8;
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&start] {
      start.arrive_and_wait();
      giveMemoryBack();
    });
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace
}  // namespace ordivex
