// The card read when the smart-card service is not running. The PC/SC
// client library is pointed at a socket that does not exist, whatever runs
// on this machine.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "card/card_service.h"
#include "service_process.h"
#include "testing/card_read.h"

namespace ordivex::testing {
namespace {

using namespace std::chrono_literals;

TEST(CardWithoutPcscd, FailsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  const CardResult<EidData> r = readEidOnce(9s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);  // not at the deadline
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "PC/SC indisponible (pcscd non démarré ?)");
}

}  // namespace
}  // namespace ordivex::testing

int main(int argc, char** argv) {
  // pcsc-lite reads the socket's name once, before the first call.
  const ordivex::testing::TempDir dir;
  ::setenv("PCSCLITE_CSOCK_NAME", (dir.path() + "/no-pcscd.comm").c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
