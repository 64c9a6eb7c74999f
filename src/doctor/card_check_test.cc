// The smart-card checks against the scripted smart-card service: what each
// reader holds, and that an eID is only sent its identity SELECT.
#include "doctor/card_check.h"

#include <gtest/gtest.h>

#include "testing/pcsc_fake.h"

namespace ordivex::doctor {
namespace {

using ordivex::testing::FakePcsc;

// Each case scripts a fresh fake service, runs checkCards once and compares the results in order.
// Status and detail are compared, the check's short name is not.
TEST(DoctorCards, EachReaderWithItsCard) {
  struct Case {
    const char* name;
    std::function<void(FakePcsc&)> setUp;
    // The expected results in the order checkCards gives them: service, readers, then one per
    // reader.
    std::vector<std::pair<Status, std::string>> lines;
  };
  const Case cases[] = {
      {"no smart-card service",
       [](FakePcsc& f) { f.stopService(); },
       {{Status::fail, "le service de cartes à puce ne répond pas (SCARD_E_NO_SERVICE)"}}},
      {"no reader",
       [](FakePcsc&) {},
       {{Status::ok, "le service de cartes à puce répond"},
        {Status::fail, "aucun lecteur de cartes"}}},
      {"an eID, an empty reader and another card",
       [](FakePcsc& f) {
         f.attachReader("A");
         // B stays empty: its skip must not keep C, after it, from being judged.
         f.attachReader("B");
         f.attachReader("C");
         f.insertCard("A", ordivex::testing::fakeEid());
         auto other = ordivex::testing::fakeOtherCard();
         // Four raw bytes, which hexBytes must show as "3B 02 14 50".
         other.atr = "\x3B\x02\x14\x50";
         f.insertCard("C", other);
       },
       {{Status::ok, "le service de cartes à puce répond"},
        {Status::ok, "3 lecteur(s) : « A », « B », « C »"},
        {Status::ok,
         "lecteur « A » : carte eID belge (ATR 3B 98 13 40 0A A5 03 01 01 01 AD 13 11)"},
        {Status::skip, "lecteur « B » : pas de carte"},
        {Status::fail,
         "lecteur « C » : la carte (ATR 3B 02 14 50) n'est pas une carte eID belge (SELECT "
         "6A82)"}}},
      {"a card that cannot be connected",
       [](FakePcsc& f) {
         f.attachReader("A");
         f.insertCard("A", ordivex::testing::fakeEid());
         // Only the connection fails, so the expected line still has the ATR, taken from the
         // reader state.
         f.failNext(FakePcsc::Call::connect, pcsc::Result::sharingViolation);
       },
       {{Status::ok, "le service de cartes à puce répond"},
        {Status::ok, "1 lecteur(s) : « A »"},
        {Status::fail,
         "lecteur « A » : carte présente (ATR 3B 98 13 40 0A A5 03 01 01 01 AD 13 11) mais "
         "connexion impossible (SCARD_E_SHARING_VIOLATION)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePcsc fake;
    c.setUp(fake);
    const CheckResults got = checkCards(fake);
    // ASSERT rather than EXPECT, since the loop below indexes c.lines with the positions of got.
    ASSERT_EQ(got.size(), c.lines.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].status, c.lines[i].first);
      EXPECT_EQ(got[i].detail, c.lines[i].second);
      // A failure must tell the person what to do.
      if (got[i].status == Status::fail) {
        EXPECT_FALSE(got[i].advice.empty());
      }
    }
    // Nothing is read from any card: at most the identity SELECT.
    for (const char* reader : {"A", "B", "C"}) {
      for (const auto& cmd : fake.commands(reader)) {
        // Holds for the card that is no eID as well: it is recognised by its answer to this same
        // SELECT.
        EXPECT_EQ(cmd, ordivex::testing::selectHexOf(0x4031)) << reader;
      }
    }
    fake.close();
  }
}

}  // namespace
}  // namespace ordivex::doctor
