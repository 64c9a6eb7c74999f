#include "http_server.h"

#include <gtest/gtest.h>

namespace ordivex {
namespace {

TEST(HttpServerTest, AcceptBackOffDoublesUpToOneSecond) {
  const char* want[] = {"5ms",   "10ms",  "20ms",  "40ms", "80ms",
                        "160ms", "320ms", "640ms", "1s",   "1s"};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(formatPause(acceptPause(i + 1)), want[i]) << i;
  EXPECT_EQ(formatPause(std::chrono::milliseconds(1500)), "1.5s");
}

}  // namespace
}  // namespace ordivex
