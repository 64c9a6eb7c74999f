// The private pcscd the card tests run beside (tests/with_pcscd.sh): whether
// a test runs beside one, its process, and pcscds that take its place.
#pragma once

#include <sys/types.h>

#include "service_fixture.h"
#include "service_process.h"

namespace ordivex::testing {

// True when the test runs beside a private pcscd.
bool besidePrivatePcscd();

// The private pcscd's process id; 0 when it has none.
pid_t privatePcscdPid();

// A pcscd that takes the private one's place for a test and is stopped at
// its end.
class ReplacementPcscd {
 public:
  enum class Kind {
    // Behind the same listening socket, as a service manager restarts it
    // with socket activation: clients whose context was with the old
    // daemon get SCARD_E_NO_SERVICE.
    sameSocket,
    // A daemon that knows no reader at all.
    noReaders,
  };

  explicit ReplacementPcscd(Kind kind);
  ~ReplacementPcscd();
  ReplacementPcscd(const ReplacementPcscd&) = delete;
  ReplacementPcscd& operator=(const ReplacementPcscd&) = delete;

  // Whether the new daemon took the old one's place.
  bool up() const { return up_; }

 private:
  bool startBehindSameSocket();
  bool startWithoutReaders();

  TempDir emptyConf_;
  int socket_ = -1;
  pid_t pid_ = -1;
  bool up_ = false;
};

// The fixture of the tests that run the service beside the private pcscd,
// with a folder for the virtual cards' files. The service must still run,
// without a sanitizer finding, at the end of each test.
class CardServiceFixture : public ServiceFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(besidePrivatePcscd()) << "run through tests/with_pcscd.sh"; }
  void TearDown() override {
    ServiceFixture::TearDown();
    expectStillSound();
  }

  TempDir cards_;
};

}  // namespace ordivex::testing
