// The card holder record read from a Belgian eID, and its JSON form.
#pragma once

#include <string>

#include "base/json_writer.h"

namespace ordivex {

// Twelve UTF-8 texts; an empty text means that no value is available.
struct EidData {
  std::string NationalNumber;
  std::string LastName;
  std::string FirstName;
  std::string DateOfBirth;
  std::string Gender;
  std::string Nationality;
  std::string PlaceOfBirth;
  std::string Street;
  std::string PostalCode;
  std::string Locality;
  std::string CardNumber;
  std::string ValidityEnd;

  bool operator==(const EidData&) const = default;
};

// Writes the record as one JSON object value: the members in the order of
// the fields above, under lower camel case keys, empty fields left out.
void writeEidJson(JsonWriter& w, const EidData& eid);

}  // namespace ordivex
