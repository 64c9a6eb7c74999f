/*
 * Turns the raw bytes of the two card files into the record's texts. parseTLV() cuts a file into
 * trimmed values and copies them into one string, which the table indexes by tag. buildEid() then
 * picks the tags it needs from both tables and passes the number, the gender and the end of
 * validity through their normalizers. The date of birth is derived from the national number, not
 * read from an entry of its own.
 */
#include "card/eid_decode.h"

#include "base/trim.h"
#include "base/utf8.h"

namespace ordivex {

namespace {

// Identity file tags.
constexpr std::uint8_t kTagCardNumber = 1;
constexpr std::uint8_t kTagValidityEnd = 4;
constexpr std::uint8_t kTagNationalNumber = 6;
constexpr std::uint8_t kTagLastName = 7;
constexpr std::uint8_t kTagFirstName = 8;
constexpr std::uint8_t kTagNationality = 10;
constexpr std::uint8_t kTagPlaceOfBirth = 11;
constexpr std::uint8_t kTagGender = 13;
// Address file tags.
constexpr std::uint8_t kTagStreet = 1;
constexpr std::uint8_t kTagPostalCode = 2;
constexpr std::uint8_t kTagLocality = 3;

// The number written by the ASCII digits, which must all be digits.
std::uint64_t number(std::string_view digits) {
  std::uint64_t n = 0;
  // The callers pass nine digits at most, so this cannot overflow.
  for (char c : digits) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  return n;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A value that begins and ends with a visible ASCII character has nothing
// to trim; most values do, and they skip the decoding.
std::string_view trimValue(std::string_view v) {
  // Bytes from 0x80 up fail this test whether char is signed or not, so a value edged by a
  // no-break space goes on to trimSpace().
  const auto visible = [](char c) { return c > ' ' && c < 0x7F; };
  if (!v.empty() && visible(v.front()) && visible(v.back())) return v;
  return trimSpace(v);
}

// `lower` must already be in lower case, as only `text` is converted.
bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lowerAscii(text[i]) != lower[i]) return false;
  }
  return true;
}

}  // namespace

void TagTable::set(std::uint8_t tag, std::string_view text) {
  // The offset is taken before the append, where the new text will start. Offsets, unlike
  // pointers, stay valid when the string grows or the table is moved.
  slots_[tag] = {static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(text.size())};
  text_.append(text);
}

TagTable parseTLV(std::string_view file) {
  TagTable table;
  // The values together are shorter than the file, so the string need not grow again.
  table.text_.reserve(file.size());
  std::size_t pos = 0;
  while (file.size() - pos >= 2) {
    // Read as unsigned, since a plain char may be signed and would turn 0xFF into -1.
    const auto tag = static_cast<std::uint8_t>(file[pos]);
    const auto length = static_cast<std::uint8_t>(file[pos + 1]);
    if (tag == 0) break;
    // Checked before substr(), which would otherwise quietly return a shortened value.
    if (file.size() - pos - 2 < length) break;
    table.set(tag, trimValue(file.substr(pos + 2, length)));
    pos += 2 + std::size_t{length};
  }
  return table;
}

std::string onlyDigits(std::string_view text) {
  std::string digits;
  while (!text.empty()) {
    const char c = text.front();
    if (static_cast<unsigned char>(c) < 0x80) {  // one ASCII character
      if (c >= '0' && c <= '9') digits.push_back(c);
      text.remove_prefix(1);
    } else {  // never a digit: skip the whole character
      text.remove_prefix(decodeRune(text).size);
    }
  }
  return digits;
}

std::string nissToDob(std::string_view nationalNumber) {
  const std::string d = onlyDigits(nationalNumber);
  if (d.size() != 11) return {};
  const std::uint64_t n = number(std::string_view(d).substr(0, 9));
  const std::uint64_t c = number(std::string_view(d).substr(9, 2));
  const char* century;
  // For 85072312351, n is 850723123 and n % 97 is 46, so 97 - 46 = 51 matches and the century is
  // 19. With 2000000000 added the remainder is 17, so check digits 80 would mean 20. The two
  // results always differ, because 2000000000 is not a multiple of 97.
  if (c == 97 - n % 97) {
    century = "19";
  } else if (c == 97 - (n + 2000000000) % 97) {
    century = "20";
  } else {
    return {};
  }
  const std::uint64_t month = number(std::string_view(d).substr(2, 2));
  const std::uint64_t day = number(std::string_view(d).substr(4, 2));
  if (month < 1 || month > 12 || day < 1 || day > 31) return {};
  std::string dob = century;
  dob.append(d, 0, 2).append("-").append(d, 2, 2).append("-").append(d, 4, 2);
  return dob;
}

std::string normalizeDotDate(std::string_view text) {
  const std::string_view t = trimSpace(text);
  // The length comes first, so that the indexes 2 and 5 exist. The other characters are not
  // checked to be digits.
  if (t.size() != 10 || t[2] != '.' || t[5] != '.') return {};
  std::string date;
  date.reserve(10);
  date.append(t.substr(6, 4)).append("-").append(t.substr(3, 2)).append("-").append(t.substr(0, 2));
  return date;
}

// Lower-casing ASCII is enough: no other character lower-cases to one of
// the letters compared with.
std::string normalizeGender(std::string_view text) {
  const std::string_view t = trimSpace(text);
  if (equalsIgnoringCase(t, "f") || equalsIgnoringCase(t, "female")) return "female";
  if (equalsIgnoringCase(t, "m") || equalsIgnoringCase(t, "male")) return "male";
  return {};
}

// The order of the arguments matters: tag 1 is the card number in one table and the street in the
// other.
EidData buildEid(const TagTable& identity, const TagTable& address) {
  EidData eid;
  eid.NationalNumber = onlyDigits(identity[kTagNationalNumber]);
  // The lookup returns a view into the table; the assignment copies it, so the record can outlive
  // both tables.
  eid.LastName = identity[kTagLastName];
  eid.FirstName = identity[kTagFirstName];
  // Needs NationalNumber filled in above. When the check digits fail, the number is kept and only
  // the date stays empty.
  eid.DateOfBirth = nissToDob(eid.NationalNumber);
  eid.Gender = normalizeGender(identity[kTagGender]);
  eid.Nationality = identity[kTagNationality];
  eid.PlaceOfBirth = identity[kTagPlaceOfBirth];
  eid.Street = address[kTagStreet];
  eid.PostalCode = address[kTagPostalCode];
  eid.Locality = address[kTagLocality];
  eid.CardNumber = identity[kTagCardNumber];
  eid.ValidityEnd = normalizeDotDate(identity[kTagValidityEnd]);
  return eid;
}

}  // namespace ordivex
