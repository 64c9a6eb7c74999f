// Decoding of the eID's identity and address files into an EidData.
//
// Both files are a flat run of entries: a one-byte tag, a one-byte length and
// that many value bytes. None of these functions fails: a value that does not
// have the expected form gives the empty text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "card/eid_data.h"

namespace ordivex {

class TagTable;
TagTable parseTLV(std::string_view file);

// The entries of one file by tag. Looking up a tag that the file does not
// hold gives the empty text.
class TagTable {
 public:
  std::string_view operator[](std::uint8_t tag) const {
    const Slot& s = slots_[tag];
    return std::string_view(text_).substr(s.offset, s.size);
  }

 private:
  friend TagTable parseTLV(std::string_view file);
  // Stores the text under the tag, replacing an earlier one.
  void set(std::uint8_t tag, std::string_view text);

  struct Slot {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  std::string text_;  // every value stored, one after the other
  std::array<Slot, 256> slots_{};
};

// Decodes one file. Stops at a tag 0 and at an entry that runs past the end
// of the data (dropping it); a single byte left at the end is ignored. Each
// value is stored trimmed of white space; a repeated tag keeps the later one.
TagTable parseTLV(std::string_view file);

// The ASCII digits of the text, in order.
std::string onlyDigits(std::string_view text);

// The date of birth YYYY-MM-DD held in a Belgian national number written in
// any punctuation; empty unless it has 11 digits, valid check digits (which
// also give the century) and a month 01-12 and day 01-31.
std::string nissToDob(std::string_view nationalNumber);

// DD.MM.YYYY (after trimming) as YYYY-MM-DD; anything else gives "".
std::string normalizeDotDate(std::string_view text);

// "male" for m or male, "female" for f or female, in any case after
// trimming; "" for anything else.
std::string normalizeGender(std::string_view text);

// Fills the record from the identity file's and the address file's tables.
EidData buildEid(const TagTable& identity, const TagTable& address);

}  // namespace ordivex
