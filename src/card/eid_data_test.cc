/*
 * Compares the output of writeEidJson() with exact JSON texts, so a change in key names, member
 * order or escaping shows up. One test writes the record as a whole document, the other as a value
 * inside an object that the caller has opened.
 */
#include "card/eid_data.h"

#include <gtest/gtest.h>

namespace ordivex {
namespace {

std::string json(const EidData& eid) {
  JsonWriter w;
  writeEidJson(w, eid);
  return w.take();
}

TEST(EidJsonTest, MembersInFixedOrderEmptyOnesLeftOut) {
  EidData full;
  full.NationalNumber = "85072312351";
  full.LastName = "Lema\xC3\xAEtre";
  full.FirstName = "\xC3\x89lise";
  full.DateOfBirth = "1985-07-23";
  full.Gender = "female";
  full.Nationality = "Belge";
  full.PlaceOfBirth = "Li\xC3\xA8ge";
  full.Street = "Rue \"A\" <1>";
  full.PostalCode = "4000";
  full.Locality = "Li\xC3\xA8ge";
  full.CardNumber = "592123456789";
  full.ValidityEnd = "2031-07-23";
  EXPECT_EQ(json(full),
            "{\"nationalNumber\":\"85072312351\",\"lastName\":\"Lema\xC3\xAEtre\","
            "\"firstName\":\"\xC3\x89lise\",\"dateOfBirth\":\"1985-07-23\",\"gender\":\"female\","
            "\"nationality\":\"Belge\",\"placeOfBirth\":\"Li\xC3\xA8ge\","
            "\"street\":\"Rue \\\"A\\\" \\u003c1\\u003e\",\"postalCode\":\"4000\","
            "\"locality\":\"Li\xC3\xA8ge\",\"cardNumber\":\"592123456789\","
            "\"validityEnd\":\"2031-07-23\"}");

  // With no member at all the braces are still written.
  EXPECT_EQ(json(EidData{}), "{}");

  EidData some;
  some.LastName = "Dupont";
  some.ValidityEnd = "2030-12-31";
  EXPECT_EQ(json(some), "{\"lastName\":\"Dupont\",\"validityEnd\":\"2030-12-31\"}");
}

TEST(EidJsonTest, WritesOneValueAfterAKey) {
  EidData eid;
  eid.Gender = "male";
  JsonWriter w;
  w.beginObject().member("a", "b").key("eid");
  // The writer is between a key and its value here; the member "z" written next shows that the
  // outer object can go on.
  writeEidJson(w, eid);
  w.member("z", true).endObject();
  EXPECT_EQ(w.str(), "{\"a\":\"b\",\"eid\":{\"gender\":\"male\"},\"z\":true}");
}

}  // namespace
}  // namespace ordivex
