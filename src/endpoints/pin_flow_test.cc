// The PIN flow on a reader with a PIN pad and on one without, against the
// fake smart-card service: the pad found or not, the PIN right, wrong,
// blocked, cancelled or not typed on the pad.
#include "endpoints/pin_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/sha2.h"
#include "card/pin_pad.h"
#include "testing/pcsc_fake.h"

namespace ordivex {
namespace {

using namespace std::string_literals;
using testing::FakeCard;
using testing::FakePcsc;
using testing::PadEntry;

constexpr char kReader[] = "Pad Reader 00 00";

// Upper-case hex, two digits a byte: the form the fake card's commands and answers are written in
// here.
std::string hexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    // Where char is signed, a byte from 0x80 up would be negative without the cast, and the shift
    // would index before kDigits. 0xAB gives "AB".
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 0xF]);
  }
  return out;
}

// 32 bytes, the length of a SHA-256 hash, as run() names that algorithm for it.
const std::string kHash(32, '\x5A');
const std::string kSignature(256, '\x11');
// VERIFY of PIN 1234 and of 9999, as the applet takes them (format 2).
constexpr char kVerifyRight[] = "0020000108241234FFFFFFFFFF";
constexpr char kVerifyWrong[] = "0020000108249999FFFFFFFFFF";

// A 1.7 eID whose PIN is 1234 with `tries` tries left, answering the
// signing path's commands.
FakeCard signingCard(int tries) {
  FakeCard card = testing::fakeEid();
  // The s suffix keeps the zero bytes. As a plain literal this path would end at its first zero,
  // and both files set here would share the one-byte key 3F.
  card.files["\x3F\x00\xDF\x00\x50\x39"s] = "\x30\x03\x02\x01\x01"s;
  card.files["\x3F\x00\xDF\x00\x50\x32"s] = "\x30\x08\x02\x01\x00\x04\x03\xAB\xCD\xEF"s;
  // 28 bytes, the 1C that ends the command below. Only the byte at offset 21, the applet version,
  // is set.
  std::string cardData(28, '\0');
  cardData[21] = '\x17';
  card.answers["80E400001C"] = hexOf(cardData) + "9000";
  // The answers are fixed here from `tries`; nothing in them counts down. With 3 tries the wrong
  // PIN gets 63C2, two left; with 1 it gets 6983, blocked, and with 0 the right PIN gets 6983 too.
  card.answers[kVerifyRight] = tries > 0 ? "9000" : "6983";
  card.answers[kVerifyWrong] = tries > 1 ? "63C" + std::to_string(tries - 1) : "6983";
  card.answers["002241B6050480018483"] = "9000";
  // The command's key is built with signatureInput, as the card must be sent exactly those bytes.
  // For a SHA-256 hash and an RSA key the DigestInfo is 19 + 32 = 51 bytes, so the length byte is
  // 33.
  const std::string input = signatureInput(KeyKind::rsa, HashAlgorithm::sha256, kHash);
  card.answers["002A9E9A" + hexOf(std::string(1, static_cast<char>(input.size()))) + hexOf(input)] =
      hexOf(kSignature) + "9000";
  card.answers["80E60000"] = "9000";
  return card;
}

// What the flow showed the holder. The test owns it, so the counts can still be read once run()
// has returned.
struct Seen {
  std::vector<PinPrompt> pads;   // the notices shown
  std::vector<PinPrompt> asked;  // the PIN dialogs shown
  int closedPads = 0;
  int blocked = 0;
};

// Counts its own destruction, which is how a notice closes. A notice the flow kept too long or
// leaked would leave closedPads short of the number shown. The counter must outlive the notice.
class CountedNotice final : public PinPadNotice {
 public:
  explicit CountedNotice(int& closed) : closed_(closed) {}
  ~CountedNotice() override { ++closed_; }

 private:
  int& closed_;
};

PinResult run(FakePcsc& fake, Seen& seen, bool leaveOnPad = false) {
  bool left = false;
  PinFlowParts parts;
  parts.api = &fake;
  parts.cardWait = std::chrono::milliseconds(500);
  parts.passWait = std::chrono::milliseconds(20);
  parts.ask = [&](const PinPrompt& prompt, const JobGone&) {
    seen.asked.push_back(prompt);
    PinAnswer a;
    a.reply = PinReply::typed;
    std::string pin = "1234";
    a.pin = Secret(pin);
    return a;
  };
  parts.tellBlocked = [&](std::string_view, const JobGone&) { ++seen.blocked; };
  parts.showPad = [&](const PinPrompt& prompt) -> std::unique_ptr<PinPadNotice> {
    seen.pads.push_back(prompt);
    left = leaveOnPad;
    return std::make_unique<CountedNotice>(seen.closedPads);
  };
  // Differs from the default 0x080C, so the pad structure shows that the value given here is the
  // one used.
  parts.padLanguage = 0x0813;
  PinJob job;
  job.purpose = PinPurpose::sign;
  job.origin = "https://app.example";
  job.hash = kHash;
  job.hashAlgorithm = HashAlgorithm::sha256;
  return runPinFlow(job, parts, [&] { return left; });
}

// Counts whole entries equal to `command`; a longer command that merely starts with it is not
// counted.
int countOf(const std::vector<std::string>& log, const std::string& command) {
  return static_cast<int>(std::count(log.begin(), log.end(), command));
}

TEST(PinFlowTest, OnTheReadersPinPad) {
  const struct {
    const char* name;
    std::vector<PadEntry> typed;
    int tries;
    PinEnd end;
    int notices;    // each one closed once the reader answered
    int rightSent;  // VERIFYs of each PIN that reached the card
    int wrongSent;
    std::vector<int> triesShown;  // per notice: the tries left it tells, 0 none
  } cases[] = {
      {"right", {{PadEntry::Kind::typed, "1234"}}, 3, PinEnd::signedIt, 1, 1, 0, {0}},
      {"wrong then right",
       {{PadEntry::Kind::typed, "9999"}, {PadEntry::Kind::typed, "1234"}},
       3,
       PinEnd::signedIt,
       2,
       1,
       1,
       {0, 2}},
      {"wrong then cancelled on the pad",
       {{PadEntry::Kind::typed, "9999"}, {PadEntry::Kind::cancel, ""}},
       3,
       PinEnd::cancelled,
       2,
       0,
       1,
       {0, 2}},
      {"cancelled on the pad", {{PadEntry::Kind::cancel, ""}}, 3, PinEnd::cancelled, 1, 0, 0, {0}},
      {"nothing typed in time",
       {{PadEntry::Kind::timeout, ""}},
       3,
       PinEnd::cancelled,
       1,
       0,
       0,
       {0}},
      {"the last try wrong", {{PadEntry::Kind::typed, "9999"}}, 1, PinEnd::blocked, 1, 0, 1, {0}},
      {"already blocked", {{PadEntry::Kind::typed, "1234"}}, 0, PinEnd::blocked, 1, 1, 0, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePcsc fake;
    // The pad plays the entries of `typed` in order, one for each time the flow asks for a PIN.
    fake.attachPinPadReader(kReader, c.typed);
    fake.insertCard(kReader, signingCard(c.tries));
    Seen seen;
    const PinResult r = run(fake, seen);
    EXPECT_EQ(r.end, c.end);
    EXPECT_TRUE(seen.asked.empty()) << "the PIN is typed on the pad, never in a dialog";
    // An assertion that stops the test, since the loop below indexes triesShown, which has one
    // entry per notice.
    ASSERT_EQ(seen.pads.size(), static_cast<std::size_t>(c.notices));
    EXPECT_EQ(seen.closedPads, c.notices);
    for (std::size_t i = 0; i < seen.pads.size(); ++i) {
      EXPECT_TRUE(seen.pads[i].onPad);
      // The first notice knows of no tries left and reads as 0. After 9999 on a card with 3 tries,
      // the 63C2 makes the second tell 2.
      EXPECT_EQ(seen.pads[i].triesLeft.value_or(0), c.triesShown[i]) << i;
    }
    EXPECT_EQ(seen.blocked, c.end == PinEnd::blocked ? 1 : 0);
    const auto log = fake.commands(kReader);
    EXPECT_EQ(countOf(log, kVerifyRight), c.rightSent);
    EXPECT_EQ(countOf(log, kVerifyWrong), c.wrongSent);
    if (c.end == PinEnd::signedIt) {
      EXPECT_EQ(r.signature, kSignature);
      EXPECT_EQ(log.back(), "80E60000") << "the card forgets the PIN after the signature";
    }
  }
}

// Checks the exact bytes handed to the reader. Numbers of several bytes go low byte first:
// language 0x0813 is 1308, and 0D000000 is 13, the 5-byte VERIFY header plus the 8-byte block. The
// reader fills the template: 1234 puts its length 4 in the low half of 20 and its digits after it,
// giving 241234FFFFFFFFFF, the block of kVerifyRight.
TEST(PinFlowTest, ThePinPadIsAskedWithTheStructureForTheApplet) {
  FakePcsc fake;
  fake.attachPinPadReader(kReader, {{PadEntry::Kind::typed, "1234"}});
  fake.insertCard(kReader, signingCard(3));
  Seen seen;
  ASSERT_EQ(run(fake, seen).end, PinEnd::signedIt);
  const auto log = fake.commands(kReader);
  // 30 s for the PIN; BCD from the block's second byte, its length in
  // the first byte's low half, an 8-byte block; 4 to 12 digits, the OK key;
  // one message in Dutch (Belgium); VERIFY with the template 20 FF..FF.
  const std::string structure =
      "1E1E894804"
      "0C04"
      "0201"
      "1308"
      "00"
      "000000"
      "0D000000"
      "0020000108"
      "20FFFFFFFFFFFFFF";
  EXPECT_EQ(countOf(log, "pin pad " + structure), 1);
}

// The page goes once the notice is up, yet the PIN typed still reaches the card and is accepted.
// The flow must then stop before the signature and still log off, or the card would be left with
// the PIN verified.
TEST(PinFlowTest, APageThatLeavesWhileThePadWaitsGetsNothingSigned) {
  FakePcsc fake;
  fake.attachPinPadReader(kReader, {{PadEntry::Kind::typed, "1234"}});
  fake.insertCard(kReader, signingCard(3));
  Seen seen;
  EXPECT_EQ(run(fake, seen, true).end, PinEnd::gone);
  const auto log = fake.commands(kReader);
  EXPECT_EQ(countOf(log, kVerifyRight), 1);
  // This command chooses the signing key and precedes the signature, so its absence shows that
  // signing was not begun.
  EXPECT_EQ(countOf(log, "002241B6050480018483"), 0) << "no signature once the page has gone";
  EXPECT_EQ(log.back(), "80E60000");
}

TEST(PinFlowTest, WithoutAPinPadTheDialogAsks) {
  const struct {
    const char* name;
    bool failFeatureRequest;
  } cases[] = {{"a reader without a pad", false}, {"a reader that refuses the request", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePcsc fake;
    fake.attachReader(kReader);
    fake.insertCard(kReader, signingCard(3));
    if (c.failFeatureRequest) {
      // Only the next control call fails. The flow must take that as a reader without a pad and go
      // on to the dialog, not end in failure.
      fake.failNext(FakePcsc::Call::control, pcsc::Result::unsupportedFeature);
    }
    Seen seen;
    EXPECT_EQ(run(fake, seen).end, PinEnd::signedIt);
    EXPECT_TRUE(seen.pads.empty());
    ASSERT_EQ(seen.asked.size(), 1u);
    EXPECT_FALSE(seen.asked[0].onPad);
    EXPECT_EQ(countOf(fake.commands(kReader), kVerifyRight), 1);
  }
}

// The list is a run of entries: a tag, a length, then the value. The code wanted is under tag 06,
// four bytes, high byte first: 42 33 00 06 gives 0x42330006. In the second case the entry of tag
// 12 is stepped over by its length to reach 06; in the third no entry has that tag, so there is no
// code.
TEST(PinFlowTest, FeatureListsOfEveryForm) {
  const struct {
    std::string features;
    std::optional<std::uint32_t> code;
  } cases[] = {
      {"\x06\x04\x42\x33\x00\x06"s, 0x42330006},
      {"\x12\x04\x42\x33\x00\x12\x06\x04\x00\x31\x35\x20"s, 0x00313520},
      {"\x12\x04\x42\x33\x00\x12\x13\x04\x42\x33\x00\x13"s, std::nullopt},
      {""s, std::nullopt},
      {"\x06\x02\x42\x33"s, std::nullopt},      // not four bytes
      {"\x06\x04\x42\x33\x00"s, std::nullopt},  // cut short
      {"\x12\x09\x42"s, std::nullopt},          // a length past the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verifyPinDirectCode(c.features), c.code) << hexOf(c.features);
  }
}

}  // namespace
}  // namespace ordivex
