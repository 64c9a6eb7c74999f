// The card read against a real pcscd with vpcd readers and virtual eID cards
// (testing/virtual_eid). Each run of this program goes through
// tests/with_pcscd.sh, so that it has a pcscd of its own; ctest runs every
// test in a run of its own, in parallel.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "card/card_service.h"
#include "service_process.h"
#include "testing/card_read.h"
#include "virtual_card.h"

namespace ordivex::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class CardStack : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(besidePrivatePcscd()) << "run through tests/with_pcscd.sh"; }

  std::string writeCardFile(const std::string& name, const std::string& content) {
    const std::string path = dir_.path() + "/" + name;
    writeFile(path, content);
    return path;
  }

  TempDir dir_;
};

TEST_F(CardStack, ReadsTheCardInTheSecondReader) {
  // The card goes in while the read is already looking.
  VirtualCard card(dir_, 1);
  const CardResult<EidData> r = readEidOnce(10s);
  ASSERT_TRUE(r.ok()) << r.error().text() << card.stderrText();
  EXPECT_EQ(*r, defaultHolder());

  JsonWriter w;
  writeEidJson(w, *r);
  EXPECT_EQ(w.str(),
            "{\"nationalNumber\":\"85072312351\",\"lastName\":\"Lemaître\","
            "\"firstName\":\"Élise Anaïs\",\"dateOfBirth\":\"1985-07-23\",\"gender\":\"female\","
            "\"nationality\":\"Belge\",\"placeOfBirth\":\"Liège\","
            "\"street\":\"Rue de l'Église 12\",\"postalCode\":\"4000\",\"locality\":\"Liège\","
            "\"cardNumber\":\"592123456789\",\"validityEnd\":\"2031-07-23\"}");
  // Each file: SELECT, READ BINARY answered 6CXX, and its repeat.
  EXPECT_EQ(card.commands().size(), 6u);
}

TEST_F(CardStack, CardThatIsNotAnEidIsPassedOverForTheEid) {
  // A reader whose card is always in (a security key, a bank card) comes
  // first; the eID in the second reader is read all the same.
  VirtualCard notEid(dir_, 0, {"--not-eid"});
  VirtualCard eid(dir_, 1);
  ASSERT_TRUE(notEid.waitReady()) << notEid.stderrText();
  ASSERT_TRUE(eid.waitReady()) << eid.stderrText();

  const auto start = Clock::now();
  const CardResult<EidData> r = readEidOnce(10s);
  EXPECT_LT(Clock::now() - start, 5s);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, defaultHolder());
  // The other card got the identity SELECT alone: refused, it is no eID.
  EXPECT_EQ(notEid.commands(), (std::vector<std::string>{selectHex("4031")}));
  EXPECT_EQ(eid.commands().size(), 6u);
}

TEST_F(CardStack, CardRemovedBetweenTheFiles) {
  const std::string identity = tlv({{6, "85072312351"}, {7, "Dupont"}});  // 21 bytes
  VirtualCard card(dir_, 0, {"--identity", writeCardFile("id", identity), "--remove-at", "4"});
  ASSERT_TRUE(card.waitReady()) << card.stderrText();

  const auto start = Clock::now();
  const CardResult<EidData> r = readEidOnce(10s);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "lecture de la carte impossible");
  EXPECT_EQ(card.commands(), (std::vector<std::string>{selectHex("4031"), readBinaryHex("0000"),
                                                       readBinaryHex("0000", "15"),
                                                       selectHex("4033") + " removed"}));
}

TEST_F(CardStack, NoCardWaitsForTheDeadline) {
  const auto allowed = 9s;
  const auto start = Clock::now();
  const CardResult<EidData> r = readEidOnce(allowed);
  const auto elapsed = Clock::now() - start;
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "aucune carte lue (lecteur/carte absent ?)");
  EXPECT_GE(elapsed, allowed);
  // At most one more wait and one quick pass; the rest is room for a busy
  // machine that wakes the thread late.
  EXPECT_LE(elapsed, allowed + kPassWait + 2s);
}

TEST_F(CardStack, CardInsertedDuringTheWaitIsReadAtOnce) {
  // The wait between passes is long, but an insertion ends it.
  const auto start = Clock::now();
  auto read = std::async(std::launch::async, [] { return readEidOnce(8s, 6s); });
  std::this_thread::sleep_for(500ms);
  VirtualCard card(dir_, 0);
  const CardResult<EidData> r = read.get();
  EXPECT_LT(Clock::now() - start, 5s);
  ASSERT_TRUE(r.ok()) << r.error().text() << card.stderrText();
  EXPECT_EQ(*r, defaultHolder());
}

TEST_F(CardStack, ZeroTimeMakesOnePassWithoutCard) {
  // A second pass would come only after the long wait.
  const auto start = Clock::now();
  const CardResult<EidData> r = readEidOnce(0ms, 20s);
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "aucune carte lue (lecteur/carte absent ?)");
}

TEST_F(CardStack, ZeroTimeReadsACardThatIsIn) {
  VirtualCard card(dir_, 0);
  ASSERT_TRUE(card.waitReady()) << card.stderrText();
  const CardResult<EidData> r = readEidOnce(0ms);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, defaultHolder());
}

TEST_F(CardStack, ConcurrentReadsNeverInterleave) {
  // 600 bytes: three READ BINARY and a repeat; 9 bytes of address: two.
  const std::string identity = tlv({{7, "Dupont"},
                                    {8, "Marie-Hélène"},
                                    {6, "85.07.23-123.51"},
                                    {0x20, std::string(255, 'a')},
                                    {0x21, std::string(200, 'b')},
                                    {0x22, std::string(95, 'c')},
                                    {0x0D, "F"}});
  ASSERT_EQ(identity.size(), 600u);
  const std::string address = tlv({{2, "1000"}, {3, "Ixl"}});
  ASSERT_EQ(address.size(), 11u);
  VirtualCard card(dir_, 0,
                   {"--identity", writeCardFile("id", identity), "--address",
                    writeCardFile("addr", address), "--delay", "5"});
  ASSERT_TRUE(card.waitReady()) << card.stderrText();

  std::latch go(2);
  std::optional<CardResult<EidData>> results[2];
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&go, &result] {
      go.arrive_and_wait();
      result = readEidOnce(10s);
    });
  }
  for (auto& t : threads) t.join();

  for (const auto& result : results) {
    ASSERT_TRUE(result);
    const CardResult<EidData>& r = *result;
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->LastName, "Dupont");
    EXPECT_EQ(r->FirstName, "Marie-Hélène");
    EXPECT_EQ(r->DateOfBirth, "1985-07-23");
    EXPECT_EQ(r->Gender, "female");
    EXPECT_EQ(r->Locality, "Ixl");
  }
  const std::vector<std::string> one = {
      selectHex("4031"),     readBinaryHex("0000"),       readBinaryHex("0100"),
      readBinaryHex("0200"), readBinaryHex("0200", "58"), selectHex("4033"),
      readBinaryHex("0000"), readBinaryHex("0000", "0B"),
  };
  std::vector<std::string> both = one;
  both.insert(both.end(), one.begin(), one.end());
  EXPECT_EQ(card.commands(), both);
}

}  // namespace
}  // namespace ordivex::testing
