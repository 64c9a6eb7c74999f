// The HTTP service end to end: the real binary, raw bytes on a socket.
#include <gtest/gtest.h>

#include "service_process.h"

namespace ordivex::testing {
namespace {

class HttpE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = freePort();
    ProcessOptions o;
    o.env = serviceEnv(home_.path(), port_);
    service_ = std::make_unique<ServiceProcess>(o);
    ASSERT_TRUE(service_->waitListening(port_)) << service_->stderrText();
  }

  TempDir home_;
  int port_ = 0;
  std::unique_ptr<ServiceProcess> service_;
};

TEST_F(HttpE2E, HealthAnswersWithCorsForAllowedOrigin) {
  auto r = roundTrip(port_, rawRequest("GET", "/health", port_, {"Origin: http://localhost:3000"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(r->body, "{\"status\":\"ok\",\"tokenRequired\":true,\"version\":\"0.1.0\"}\n");
  EXPECT_EQ(r->header("Access-Control-Allow-Origin"), "http://localhost:3000");
}

}  // namespace
}  // namespace ordivex::testing
