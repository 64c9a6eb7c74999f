// The log end to end: the copy in a file (named by the test-only setting),
// its cap and its mode, a file that cannot be written, and what the log never
// holds after a pairing and a card read: the token and the holder's data.
// Runs beside a private pcscd (the program runs itself through with_pcscd.sh).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "service_fixture.h"
#include "service_process.h"
#include "virtual_card.h"

namespace ordivex::testing {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class LogE2E : public ServiceFixture {
 protected:
  std::string logFile() const { return logs_.path() + "/ordivex.log"; }

  // Starts the service with its log copied to logFile() and `path` as PATH.
  void start(const std::string& path, std::map<std::string, std::string> extra = {}) {
    extra["ORDIVEX_TEST_LOG_FILE"] = logFile();
    extra["PATH"] = path;
    startService(extra);
  }

  std::optional<HttpReply> pair() {
    return roundTrip(
        port_, rawRequest("POST", "/pair", port_, {"Origin: " + kTestOrigin, "Content-Length: 0"}));
  }

  TempDir logs_, cards_;
};

TEST_F(LogE2E, NeitherTheTokenNorTheHolderAfterAPairingAndARead) {
  ASSERT_TRUE(besidePrivatePcscd()) << "run through tests/with_pcscd.sh";
  // A dialog that approves at once.
  start(withFakeDialog("#!/bin/sh\nexit 0\n"));

  const auto paired = pair();
  ASSERT_TRUE(paired);
  ASSERT_EQ(paired->status, 200) << paired->raw;
  const std::string token = readFile(tokenPath());
  ASSERT_EQ(token.size(), 48u);
  ASSERT_NE(paired->body.find(token), std::string::npos);

  VirtualCard card(cards_, 0);
  ASSERT_TRUE(card.waitReady()) << card.stderrText();
  const auto read =
      roundTrip(port_, rawRequest("GET", "/eid", port_,
                                  {"Origin: " + kTestOrigin, "Authorization: Bearer " + token}));
  ASSERT_TRUE(read);
  ASSERT_EQ(read->status, 200) << read->raw;

  const EidData holder = defaultHolder();
  const std::string secrets[] = {token,
                                 token.substr(0, 16),
                                 holder.NationalNumber,
                                 holder.LastName,
                                 holder.FirstName,
                                 holder.DateOfBirth,
                                 holder.PlaceOfBirth,
                                 holder.Street,
                                 holder.CardNumber,
                                 holder.ValidityEnd};
  const std::string err = service_->stderrText();
  const std::string file = readFile(logFile());
  // The file is a copy of standard error, made for the owner alone.
  EXPECT_EQ(file, err);
  EXPECT_EQ(modeOf(logFile()), 0600u);
  EXPECT_NE(file.find("[ordivex] appairage accord"), std::string::npos) << file;
  for (const auto& s : secrets) {
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(err.find(s), std::string::npos) << s << " in " << err;
    EXPECT_EQ(file.find(s), std::string::npos) << s << " in the file";
  }
}

TEST_F(LogE2E, TheFileIsCappedAndThePreviousOneKept) {
  constexpr std::size_t kCap = 400;
  // No dialog program: a pairing request logs two lines (one that finds the
  // previous still holding the dialog's lock gets 409 and logs none).
  start(bin_.path(), {{"ORDIVEX_TEST_LOG_FILE_CAP", std::to_string(kCap)}});
  for (int i = 0; i < 200 && service_->stderrText().size() <= 3 * kCap; ++i) {
    const auto r = pair();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->status == 403 || r->status == 409) << r->raw;
  }
  const std::string err = service_->stderrText();
  ASSERT_GT(err.size(), 3 * kCap);
  const std::string current = readFile(logFile());
  const std::string previous = readFile(logFile() + ".1");
  for (const auto& [name, text] : {std::pair{"current", current}, {"previous", previous}}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(text.empty());
    EXPECT_LE(text.size(), kCap);
    EXPECT_EQ(text.back(), '\n');  // whole lines only
  }
  EXPECT_GT(previous.size() + current.size(), kCap);
  // Together, the last lines of standard error, in order.
  const std::string both = previous + current;
  ASSERT_LE(both.size(), err.size());
  EXPECT_EQ(err.substr(err.size() - both.size()), both);
  EXPECT_EQ(err[err.size() - both.size() - 1], '\n');
  EXPECT_EQ(modeOf(logFile()), 0600u);
  EXPECT_EQ(modeOf(logFile() + ".1"), 0600u);
  EXPECT_FALSE(fs::exists(logFile() + ".2"));
}

// A log file that cannot be written never stops the service.
TEST(LogFile, AFileThatCannotBeWrittenIsNoHindrance) {
  TempDir home, place, noDialog;
  writeFile(place.path() + "/plain", "x");
  for (const std::string& file :
       {std::string("/dev/full"), place.path() + "/plain/ordivex.log", place.path()}) {
    SCOPED_TRACE(file);
    int port = 0;
    auto service = startListening(home.path(), &port,
                                  {{"ORDIVEX_TEST_LOG_FILE", file},
                                   {"PATH", noDialog.path()},
                                   {"ORDIVEX_TEST_LOG_FILE_CAP", "100"}});
    for (int i = 0; i < 3; ++i) {
      const auto r = roundTrip(
          port, rawRequest("POST", "/pair", port, {"Origin: " + kTestOrigin, "Content-Length: 0"}));
      ASSERT_TRUE(r);
      EXPECT_NE(r->status, 0);
    }
    const auto health = roundTrip(port, rawRequest("GET", "/health", port));
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_TRUE(service->running());
    EXPECT_NE(service->stderrText().find("[ordivex] écoute sur"), std::string::npos);
  }
  EXPECT_EQ(readFile(place.path() + "/plain"), "x");
}

}  // namespace
}  // namespace ordivex::testing
