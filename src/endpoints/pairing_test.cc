// The order of the /pair checks, the lock and the log lines, with a stand-in
// approval that counts its calls.
#include "endpoints/pairing.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/handler_call.h"
#include "testing/test_service.h"

namespace ordivex {
namespace {

using namespace ordivex::testing;

struct Answer {
  unsigned status;
  std::string body;
  bool allowOrigin;
  AfterWrite afterWrite;
  bool noReply;
};

// Calls the handler as the pipeline does, with clientGone as the probe on
// the connection; the lock stays held until the caller runs (or drops) the
// answer's afterWrite.
Answer pair(
    const Service& service, std::string_view method, const Fields& fields,
    ClientGone clientGone = [] { return false; }) {
  HandlerCall call(method, "/pair", fields, std::move(clientGone));
  const Response& res = call.run(handlePair, service);
  return {res.result_int(), res.body(), res.count("Access-Control-Allow-Origin") == 1,
          std::move(call.ctx.afterWrite), call.ctx.noReply};
}

const std::pair<std::string, std::string> kHost{"Host", "127.0.0.1:8788"};
const std::pair<std::string, std::string> kOrigin{"Origin", "http://localhost:3000"};

TEST(PairingTest, RefusalsComeInOrderAndNeverShowTheDialog) {
  const std::pair<std::string, std::string> badHost{"Host", "evil:8788"};
  const std::pair<std::string, std::string> otherOrigin{"Origin", "http://evil"};
  const std::string notAllowed = "{\"error\":\"method not allowed\"}\n";
  const std::string badOrigin = "{\"error\":\"origin not allowed\"}\n";
  const struct {
    std::string method;
    Fields fields;
    unsigned status;
    std::string body;
    bool allowOrigin;
  } cases[] = {
      {"POST", {badHost, kOrigin}, 421, "{\"error\":\"bad host\"}\n", false},
      {"OPTIONS", {kHost, kOrigin}, 204, "", true},
      {"OPTIONS", {kHost, otherOrigin}, 204, "", false},
      {"GET", {kHost, kOrigin}, 405, notAllowed, true},
      {"post", {kHost, kOrigin}, 405, notAllowed, true},
      {"PUT", {kHost, otherOrigin}, 405, notAllowed, false},
      {"POST", {kHost}, 403, badOrigin, false},
      {"POST", {kHost, otherOrigin}, 403, badOrigin, false},
      {"POST", {kHost, {"Origin", "http://localhost:3000/"}}, 403, badOrigin, false},
  };
  Service service = testService();
  int asked = 0;
  service.approve = approveNow([&](std::string_view) {
    ++asked;
    return true;
  });
  for (const auto& c : cases) {
    const Answer a = pair(service, c.method, c.fields);
    EXPECT_EQ(a.status, c.status) << c.method;
    EXPECT_EQ(a.body, c.body) << c.method;
    EXPECT_EQ(a.allowOrigin, c.allowOrigin) << c.method;
    EXPECT_FALSE(a.afterWrite) << c.method << ": nothing held";
  }
  EXPECT_EQ(asked, 0);
}

TEST(PairingTest, TheDialogDecidesAndTheLogSaysSo) {
  const struct {
    bool approved;
    unsigned status;
    std::string body;
    std::string logLine;
  } cases[] = {
      {true, 200, "{\"token\":\"" + kTestToken + "\"}\n",
       "[ordivex] appairage accordé à http://localhost:3000"},
      {false, 403, "{\"error\":\"autorisation refusée\"}\n",
       "[ordivex] appairage refusé (ou expiré) pour http://localhost:3000"},
  };
  for (const auto& c : cases) {
    Service service = testService();
    std::vector<std::string> asked;
    service.approve = approveNow([&](std::string_view origin) {
      asked.emplace_back(origin);
      return c.approved;
    });
    ::testing::internal::CaptureStderr();
    Answer a = pair(service, "POST", {kHost, kOrigin});
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    EXPECT_TRUE(a.allowOrigin);
    EXPECT_EQ(asked, std::vector<std::string>{"http://localhost:3000"});
    // Two lines, each after the 20-byte date prefix.
    const std::string asking =
        "[ordivex] demande d'appairage de http://localhost:3000 — dialogue affiché\n";
    ASSERT_EQ(log.size(), 40 + asking.size() + c.logLine.size() + 1) << log;
    EXPECT_EQ(log.substr(20, asking.size()), asking);
    EXPECT_EQ(log.substr(40 + asking.size()), c.logLine + "\n");
    EXPECT_FALSE(a.noReply);
    ASSERT_TRUE(a.afterWrite);
    a.afterWrite();
  }
}

// The lock is held from the dialog until the reply has been written: a
// pairing in between gets 409 at once, one after it a dialog again.
TEST(PairingTest, OneDialogAtATimeUntilTheReplyIsWritten) {
  Service service = testService();
  int asked = 0;
  service.approve = approveNow([&](std::string_view) {
    ++asked;
    return true;
  });
  ::testing::internal::CaptureStderr();
  Answer first = pair(service, "POST", {kHost, kOrigin});
  ASSERT_EQ(first.status, 200u);
  const Answer busy = pair(service, "POST", {kHost, kOrigin});
  EXPECT_EQ(busy.status, 409u);
  EXPECT_EQ(busy.body, "{\"error\":\"une demande d'autorisation est déjà en cours\"}\n");
  EXPECT_TRUE(busy.allowOrigin);
  EXPECT_FALSE(busy.afterWrite);
  // Refusals before the lock do not wait for it.
  EXPECT_EQ(pair(service, "GET", {kHost, kOrigin}).status, 405u);
  EXPECT_EQ(asked, 1);

  first.afterWrite();
  Answer second = pair(service, "POST", {kHost, kOrigin});
  EXPECT_EQ(second.status, 200u);
  EXPECT_EQ(asked, 2);
  // Dropped without being run (an abnormal way out), it releases the lock too.
  second.afterWrite = nullptr;
  Answer third = pair(service, "POST", {kHost, kOrigin});
  EXPECT_EQ(third.status, 200u);
  EXPECT_EQ(asked, 3);
  ::testing::internal::GetCapturedStderr();
}

// A dialog that records its withdrawal and ends with `answer`, told by the
// test.
class StandInDialog final : public Approval {
 public:
  explicit StandInDialog(bool answer) : answer_(answer) {}
  void onEnd(std::function<void()> ended) override { ended(); }
  void withdraw() override { ++withdrawn; }
  bool approved() override { return answer_; }
  Clock::time_point limit() const override { return Clock::now(); }
  int withdrawn = 0;

 private:
  bool answer_;
};

// A page that goes away while its dialog is open: the dialog is withdrawn,
// whatever the person answered in the same instant. Nothing is written, no
// approval is logged and the lock is free again at once.
TEST(PairingTest, APageThatLeftGetsNoReplyAndNoApproval) {
  const struct {
    const char* name;
    bool answer;  // what the dialog said
  } cases[] = {
      {"left while the dialog was open, Refuser", false},
      {"left, Autoriser clicked in the same instant", true},
  };
  const std::string abandoned =
      "[ordivex] appairage abandonné par http://localhost:3000 (page fermée)\n";
  const std::string asking =
      "[ordivex] demande d'appairage de http://localhost:3000 — dialogue affiché\n";
  for (const auto& c : cases) {
    Service service = testService();
    bool left = false;
    auto dialog = std::make_shared<StandInDialog>(c.answer);
    service.approve = [&](std::string_view) {
      left = true;  // the page goes away while the dialog is open
      return dialog;
    };
    const ClientGone gone = [&] { return left; };
    ::testing::internal::CaptureStderr();
    Answer a = pair(service, "POST", {kHost, kOrigin}, gone);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(dialog->withdrawn, 1) << c.name << ": the dialog is closed";
    EXPECT_TRUE(a.noReply) << c.name;
    ASSERT_EQ(log.size(), 40 + asking.size() + abandoned.size()) << c.name << ": " << log;
    EXPECT_EQ(log.substr(20, asking.size()), asking) << c.name;
    EXPECT_EQ(log.substr(40 + asking.size()), abandoned) << c.name;

    EXPECT_FALSE(a.afterWrite) << c.name << ": nothing left to hold the lock";
    service.approve = approveNow([](std::string_view) { return false; });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(pair(service, "POST", {kHost, kOrigin}).status, 403u) << c.name;
    ::testing::internal::GetCapturedStderr();
  }
}

TEST(PairingTest, DevelopmentModeHandsTheEmptyTokenWithoutADialog) {
  Service service = testService();
  service.settings.allowNoToken = true;
  service.pairingToken.clear();
  int asked = 0;
  service.approve = approveNow([&](std::string_view) {
    ++asked;
    return false;
  });
  ::testing::internal::CaptureStderr();
  const Answer a = pair(service, "POST", {kHost, kOrigin});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.body, "{\"token\":\"\"}\n");
  EXPECT_FALSE(a.afterWrite);
  // The origin is still checked first.
  EXPECT_EQ(pair(service, "POST", {kHost}).status, 403u);
  EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace ordivex
