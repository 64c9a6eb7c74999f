/*
 * Checks the PIN block and the serial parsing directly, and the card commands against
 * ScriptedCard, which hands out prepared replies in order and keeps the commands it was sent. The
 * card tests thus compare both the outcome and the exact bytes sent. A script entry is a whole
 * reply, data and status word together, and the entries must follow the order in which the code
 * sends its commands.
 */
#include "card/eid_keys.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "card/card_failure.h"

namespace ordivex {
namespace {

using namespace std::string_literals;

// A card that answers a script of replies in order and records the
// commands.
class ScriptedCard final : public CardChannel {
 public:
  explicit ScriptedCard(std::deque<std::string> replies) : replies_(std::move(replies)) {}
  CardResult<std::string> transmit(std::string_view command) override {
    // Recorded before the script is found empty, so a command too many still shows in sent,
    // although it fails.
    sent.emplace_back(command);
    if (replies_.empty()) return cardFailure(CardFailureKind::readFailed, "SCARD_W_REMOVED_CARD");
    std::string r = std::move(replies_.front());
    replies_.pop_front();
    return r;
  }
  std::vector<std::string> sent;

 private:
  std::deque<std::string> replies_;
};

TEST(EidKeysTest, PinBlockOfFormatTwo) {
  EXPECT_EQ(pinBlock("1234"), "\x24\x12\x34\xFF\xFF\xFF\xFF\xFF"s);
  EXPECT_EQ(pinBlock("12345"), "\x25\x12\x34\x5F\xFF\xFF\xFF\xFF"s);
  EXPECT_EQ(pinBlock("123456789012"), "\x2C\x12\x34\x56\x78\x90\x12\xFF"s);
  // The last entry is four Arabic-Indic digits: 8 bytes in UTF-8, so it passes the length check
  // and fails on its first byte.
  for (const char* bad : {"", "123", "1234567890123", "12a4", "12 34", "١٢٣٤"}) {
    EXPECT_EQ(pinBlock(bad), std::nullopt) << bad;
  }
}

TEST(EidKeysTest, VerifyTellsTheTriesLeftAndSendsThePinOnce) {
  const struct {
    std::string reply;
    bool ok;
    PinVerdict verdict;
    int tries;
  } cases[] = {
      {"\x90\x00"s, true, PinVerdict::accepted, 0}, {"\x63\xC2"s, true, PinVerdict::wrong, 2},
      {"\x63\xC1"s, true, PinVerdict::wrong, 1},    {"\x63\xC0"s, true, PinVerdict::blocked, 0},
      {"\x69\x83"s, true, PinVerdict::blocked, 0},  {"\x6A\x80"s, false, PinVerdict::wrong, 0},
      {"\x90"s, false, PinVerdict::wrong, 0},
  };
  for (const auto& c : cases) {
    // One reply per card: a second VERIFY would show in the size of sent, also after a failure.
    ScriptedCard card({c.reply});
    std::string typed = "1234";
    const Secret pin(typed);
    // Secret is expected to empty the string it takes the PIN from.
    EXPECT_TRUE(typed.empty());
    const auto check = verifyPin(card, pin);
    ASSERT_EQ(card.sent.size(), 1u);
    EXPECT_EQ(card.sent[0], "\x00\x20\x00\x01\x08\x24\x12\x34\xFF\xFF\xFF\xFF\xFF"s);
    ASSERT_EQ(check.ok(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(check->verdict, c.verdict);
    EXPECT_EQ(check->triesLeft, c.tries);
  }
}

TEST(EidKeysTest, SignatureComesInPartsThroughGetResponse) {
  const std::string first(256, 'a'), rest(16, 'b');
  // MSE SET gets 9000; the PSO gets 6100, so 256 bytes are fetched, and their 6110 announces the
  // last 16. The status words between the parts must not end up in the signature.
  ScriptedCard card({"\x90\x00"s, "\x61\x00"s, first + "\x61\x10"s, rest + "\x90\x00"s});
  const auto signature = computeSignature(card, EidKey::signing, KeyKind::rsa, "input");
  ASSERT_TRUE(signature) << signature.error().detail;
  EXPECT_EQ(*signature, first + rest);
  EXPECT_EQ(card.sent, (std::vector<std::string>{
                           "\x00\x22\x41\xB6\x05\x04\x80\x01\x84\x83"s,
                           "\x00\x2A\x9E\x9A\x05input"s,
                           "\x00\xC0\x00\x00\x00"s,
                           "\x00\xC0\x00\x00\x10"s,
                       }));

  // A refused security environment stops before the signature.
  ScriptedCard refusing({"\x6A\x88"s});
  const auto refused = computeSignature(refusing, EidKey::authentication, KeyKind::ec, "h");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, CardFailureKind::signFailed);
  EXPECT_EQ(refused.error().detail, "MSE SET 6A88");
  EXPECT_EQ(refusing.sent, (std::vector<std::string>{"\x00\x22\x41\xB6\x05\x04\x80\x40\x84\x82"s}));

  // PIN not verified: the card refuses the signature.
  ScriptedCard unverified({"\x90\x00"s, "\x69\x82"s});
  const auto denied = computeSignature(unverified, EidKey::signing, KeyKind::ec, "h");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().detail, "PSO 6982");
}

TEST(EidKeysTest, TokenInfoSerialAndAppletVersion) {
  const std::string serial = "\x53\x4C\x49\x4E\x33\x66\x00\x29\x6C\xFF\x26\x23\x66\x0B\x08\x26"s;
  // Length 21 is 33 bytes: 3 for the version, 18 for the serial, 8 for the BELPIC member and 4 for
  // the last. The literal is split before BELPIC because B and E are hex digits and would join the
  // escape in front of them.
  const std::string info = "\x30\x21\x02\x01\x00\x04\x10"s + serial +
                           "\x80\x06"
                           "BELPIC"
                           "\x03\x02\x04\x30"s;
  EXPECT_EQ(tokenInfoSerial(info), "534C494E336600296CFF2623660B0826");
  // In turn: no bytes, a tag alone, a first tag other than 30, a tag 05 where the serial's 04
  // belongs, and a serial of 9 bytes with one present.
  for (const std::string& bad :
       {""s, "\x30"s, "\x31\x05\x02\x01\x00\x04\x00"s, "\x30\x05\x02\x01\x00\x05\x01\x00"s,
        "\x30\x07\x02\x01\x00\x04\x09\x01"s}) {
    EXPECT_EQ(tokenInfoSerial(bad), std::nullopt);
  }

  // GET CARD DATA, with the length asked again as a T=0 card wants.
  std::string data = serial + "\x01\x11\x01\x02\x01\x18\x00\x01\x11\x01\x01\x0F"s;
  // The data is 28 bytes, 0x1C; its index 21 is the sixth byte after the serial, 0x18.
  ScriptedCard card({"\x6C\x1C"s, data + "\x90\x00"s});
  const auto version = readAppletVersion(card);
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, 0x18u);
  EXPECT_EQ(appletVersionText(*version), "1.8");
  EXPECT_EQ(keyKindOf(*version), KeyKind::ec);
  EXPECT_EQ(keyKindOf(0x17), KeyKind::rsa);
  // The same bytes twice: 6C1C replaces an Le that was 1C already, and adds no byte.
  EXPECT_EQ(card.sent,
            (std::vector<std::string>{"\x80\xE4\x00\x00\x1C"s, "\x80\xE4\x00\x00\x1C"s}));
}

}  // namespace
}  // namespace ordivex
