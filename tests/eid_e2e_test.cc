// GET /eid end to end: the real binary reads virtual cards through a private
// pcscd (the program runs itself through tests/with_pcscd.sh).
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <thread>

#include "service_process.h"
#include "virtual_card.h"

namespace ordivex::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kOrigin = "http://localhost:3000";

const std::string kDefaultHolderBody =
    "{\"eid\":{\"nationalNumber\":\"85072312351\",\"lastName\":\"Lemaître\","
    "\"firstName\":\"Élise Anaïs\",\"dateOfBirth\":\"1985-07-23\",\"gender\":\"female\","
    "\"nationality\":\"Belge\",\"placeOfBirth\":\"Liège\","
    "\"street\":\"Rue de l'Église 12\",\"postalCode\":\"4000\",\"locality\":\"Liège\","
    "\"cardNumber\":\"592123456789\",\"validityEnd\":\"2031-07-23\"}}\n";

class EidE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(besidePrivatePcscd()) << "run through tests/with_pcscd.sh"; }
  void TearDown() override {
    if (service_) {
      EXPECT_EQ(service_->stderrText().find(token_), std::string::npos) << "token in the log";
    }
  }

  void startService(std::map<std::string, std::string> extraEnv = {}) {
    service_ = startListening(home_.path(), &port_, extraEnv);
    ASSERT_TRUE(service_->running());
    token_ = readFile(home_.path() + "/.config/zentavolta-ordivex/token");
    ASSERT_EQ(token_.size(), 48u);
  }

  std::string eidRequest() const {
    return rawRequest("GET", "/eid", port_,
                      {"Origin: " + kOrigin, "Authorization: Bearer " + token_});
  }

  std::optional<HttpReply> getEid() { return roundTrip(port_, eidRequest()); }

  std::string writeCardFile(const std::string& name, const std::string& content) {
    const std::string path = cards_.path() + "/" + name;
    writeFile(path, content);
    return path;
  }

  TempDir home_;
  TempDir cards_;
  int port_ = 0;
  std::string token_;
  std::unique_ptr<ServiceProcess> service_;
};

TEST_F(EidE2E, ReadsTheHolderByteForByte) {
  startService();
  VirtualCard card(cards_, 0);
  ASSERT_TRUE(card.waitReady()) << card.stderrText();
  auto r = getEid();
  ASSERT_TRUE(r);
  EXPECT_EQ(withoutDate(r->raw), jsonReplyBytes("HTTP/1.1 200 OK", kOrigin, kDefaultHolderBody));
}

TEST_F(EidE2E, EmptyFieldsAreLeftOut) {
  startService();
  const std::string identity = tlv(
      {{7, " Van den Broeck "}, {13, "M"}, {6, "85.07.23-123.99"}, {8, "   "}, {4, "31/12/2030"}});
  const std::string address = tlv({{2, "1000"}});
  VirtualCard card(
      cards_, 1,
      {"--identity", writeCardFile("id", identity), "--address", writeCardFile("addr", address)});
  ASSERT_TRUE(card.waitReady()) << card.stderrText();
  auto r = getEid();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body,
            "{\"eid\":{\"nationalNumber\":\"85072312399\",\"lastName\":\"Van den Broeck\","
            "\"gender\":\"male\",\"postalCode\":\"1000\"}}\n");
}

TEST_F(EidE2E, FailuresAnswer503WithTheirText) {
  // A card that is not an eID: at once.
  startService();
  {
    VirtualCard card(cards_, 0, {"--not-eid"});
    ASSERT_TRUE(card.waitReady()) << card.stderrText();
    const auto start = Clock::now();
    auto r = getEid();
    ASSERT_TRUE(r);
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->body, "{\"error\":\"lecture de la carte impossible\"}\n");
    EXPECT_EQ(r->header("Access-Control-Allow-Origin"), kOrigin);
  }
  // No card: after the 9 seconds, not before.
  const auto start = Clock::now();
  auto r = getEid();
  const auto elapsed = Clock::now() - start;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, "{\"error\":\"aucune carte lue (lecteur/carte absent ?)\"}\n");
  EXPECT_GE(elapsed, 9s);
  EXPECT_LE(elapsed, 9s + 300ms + 2s);  // one more wait, and room for a busy machine
}

TEST_F(EidE2E, NoSmartCardServiceAnswers503AtOnce) {
  startService({{"PCSCLITE_CSOCK_NAME", cards_.path() + "/no-pcscd.comm"}});
  const auto start = Clock::now();
  auto r = getEid();
  ASSERT_TRUE(r);
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, "{\"error\":\"PC/SC indisponible (pcscd non démarré ?)\"}\n");
}

TEST_F(EidE2E, TwoRequestsAtOnceGetWholeRecords) {
  startService();
  VirtualCard card(cards_, 0, {"--delay", "5"});
  ASSERT_TRUE(card.waitReady()) << card.stderrText();
  std::latch go(2);
  std::optional<HttpReply> replies[2];
  std::vector<std::thread> threads;
  for (auto& reply : replies) {
    threads.emplace_back([&] {
      HttpClient c(port_);
      go.arrive_and_wait();
      if (c.send(eidRequest())) reply = c.read();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : replies) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, kDefaultHolderBody);
  }
  // The two reads came one after the other: SELECT, READ, repeat; twice per read.
  const auto commands = card.commands();
  ASSERT_EQ(commands.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 6),
            std::vector<std::string>(commands.begin() + 6, commands.end()));
}

}  // namespace
}  // namespace ordivex::testing
