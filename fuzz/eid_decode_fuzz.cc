// Fuzzes the decoding of the eID files and the record's JSON form.
//
// The input is split in two: the first byte tells how much of the rest (in
// 1/255ths) is the identity file; the remainder is the address file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json_writer.h"
#include "base/utf8.h"
#include "card/eid_data.h"
#include "card/eid_decode.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool allDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool validUtf8(std::string_view s) {
  while (!s.empty()) {
    const ordivex::Rune r = ordivex::decodeRune(s);
    if (!r.valid) return false;
    s.remove_prefix(r.size);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = all.size() * data[0] / 255;
  const ordivex::TagTable identity = ordivex::parseTLV(all.substr(0, split));
  const ordivex::TagTable address = ordivex::parseTLV(all.substr(split));
  const ordivex::EidData eid = ordivex::buildEid(identity, address);

  check(allDigits(eid.NationalNumber));
  check(eid.DateOfBirth.empty() ||
        (eid.DateOfBirth.size() == 10 && eid.NationalNumber.size() == 11 &&
         allDigits(eid.DateOfBirth.substr(0, 4)) && eid.DateOfBirth[4] == '-' &&
         eid.DateOfBirth[7] == '-'));
  check(eid.Gender.empty() || eid.Gender == "male" || eid.Gender == "female");
  check(eid.ValidityEnd.empty() || eid.ValidityEnd.size() == 10);
  for (const std::string* field : {&eid.LastName, &eid.FirstName, &eid.Street}) {
    check(field->size() <= 255);
  }

  ordivex::JsonWriter w;
  w.beginObject().key("eid");
  ordivex::writeEidJson(w, eid);
  w.endObject();
  const std::string& json = w.str();
  // Valid UTF-8 with no raw control character, in one object.
  check(validUtf8(json));
  for (char c : json) check(static_cast<unsigned char>(c) >= 0x20);
  check(json.size() >= 9 && json.compare(0, 7, "{\"eid\":") == 0 && json.back() == '}');
  return 0;
}
