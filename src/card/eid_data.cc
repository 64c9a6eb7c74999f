/*
 * Turns the record into JSON through a single table of keys and values, which serves both to
 * compute the size to reserve and to write the members.
 */
#include "card/eid_data.h"

#include <string_view>

namespace ordivex {

void writeEidJson(JsonWriter& w, const EidData& eid) {
  const struct {
    std::string_view key;
    const std::string& value;
  } members[] = {
      {"nationalNumber", eid.NationalNumber},
      {"lastName", eid.LastName},
      {"firstName", eid.FirstName},
      {"dateOfBirth", eid.DateOfBirth},
      {"gender", eid.Gender},
      {"nationality", eid.Nationality},
      {"placeOfBirth", eid.PlaceOfBirth},
      {"street", eid.Street},
      {"postalCode", eid.PostalCode},
      {"locality", eid.Locality},
      {"cardNumber", eid.CardNumber},
      {"validityEnd", eid.ValidityEnd},
  };
  // Room for the whole object when nothing needs escaping.
  std::size_t size = 2;
  // Six covers four quotes, a colon and a comma. Gender "male" alone gives 2 + 6 + 4 + 6 = 18, one
  // more than the 17 bytes written, as the last member has no comma.
  for (const auto& m : members) {
    if (!m.value.empty()) size += m.key.size() + m.value.size() + 6;
  }
  w.reserve(size);
  w.beginObject();
  for (const auto& m : members) {
    if (!m.value.empty()) w.member(m.key, m.value);
  }
  w.endObject();
}

}  // namespace ordivex
