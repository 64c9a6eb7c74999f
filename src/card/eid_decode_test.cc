/*
 * Runs the decoder on small hand-made files and texts. The tables of cases cover each parser and
 * normalizer alone, with input cut short, empty or malformed, and the last two tests send whole
 * files through parseTLV() and buildEid() together. Case names or inputs are printed on failure,
 * since many cases share one assertion.
 */
#include "card/eid_decode.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace ordivex {
namespace {

using namespace std::string_literals;

// Each entry is tag, length, value, and the length counts bytes: in the trimming case 0x0D is 13,
// made of two no-break spaces of two bytes each, the six letters, a space, a tab and a line feed.
// The case with tag 255 has both header bytes above 0x7F, so it fails if they are read as signed.
TEST(ParseTlvTest, DecodesEntriesUntilTheDataEnds) {
  const struct {
    const char* name;
    // Literals holding a zero byte carry the s suffix, as a plain one would end there. They are
    // split after an escape because a letter such as A would be read as one more hex digit.
    std::string file;
    // Lists just the tags with a text. An entry with an empty value cannot be told from a missing
    // one, so those cases expect nothing.
    std::map<int, std::string> want;
  } cases[] = {
      {"empty file", "", {}},
      {"tag 0 first", "\x00\x02\x07\x01X"s, {}},
      {"entries",
       "\x07\x06"
       "Dupont"
       "\x08\x05"
       "Marie",
       {{7, "Dupont"}, {8, "Marie"}}},
      {"tag 0 ends the entries",
       "\x07\x01"
       "A"
       "\x00\x00\x08\x01"
       "B"s,
       {{7, "A"}}},
      {"entry past the end dropped with the rest",
       "\x07\x01"
       "A"
       "\x08\x05"
       "Bo",
       {{7, "A"}}},
      {"header past the end",
       "\x07\x01"
       "A"
       "\x08",
       {{7, "A"}}},
      {"stray byte after a whole entry",
       "\x07\x01"
       "A"
       "\x08\x01"
       "B"
       "\x09",
       {{7, "A"}, {8, "B"}}},
      {"repeated tag keeps the later value",
       "\x07\x01"
       "A"
       "\x08\x01"
       "B"
       "\x07\x01"
       "C",
       {{7, "C"}, {8, "B"}}},
      {"later empty value replaces",
       "\x07\x01"
       "A"
       "\x07\x00"s,
       {}},
      {"zero length",
       "\x07\x00\x08\x01"
       "B"s,
       {{8, "B"}}},
      {"only spaces", "\x07\x03   ", {}},
      {"white space trimmed at both ends",
       "\x07\x0D\xC2\xA0"
       "Dupont \t\xC2\xA0\n",
       {{7, "Dupont"}}},
      {"inner spacing kept",
       "\x07\x0B"
       "  de  Smet ",
       {{7, "de  Smet"}}},
      {"invalid byte at the end stops trimming",
       "\x07\x09"
       " Dupont \xFF",
       {{7, "Dupont \xFF"}}},
      {"value bytes taken as they are",
       "\x02\x04"
       "a\x00\xFE"
       "b"s,
       {{2,
         "a\x00\xFE"
         "b"s}}},
      {"tag 255 and the longest value",
       "\xFF\xFF" + std::string(255, 'x'),
       {{255, std::string(255, 'x')}}},
      {"entry ending exactly at the end",
       "\x0D\x01"
       "F",
       {{13, "F"}}},
  };
  for (const auto& c : cases) {
    const TagTable table = parseTLV(c.file);
    // All 256 tags are checked, so a value stored under a wrong tag is caught as well. The counter
    // is an int because an 8-bit one would wrap to 0 and never end the loop.
    for (int tag = 0; tag < 256; ++tag) {
      const auto it = c.want.find(tag);
      EXPECT_EQ(table[static_cast<std::uint8_t>(tag)], it == c.want.end() ? "" : it->second)
          << c.name << ", tag " << tag;
    }
  }
}

// The non-ASCII digits are skipped as whole characters of two and three bytes. Broken bytes must
// not take a following ASCII digit with them.
TEST(NormalizeTest, OnlyDigitsKeepsAsciiDigits) {
  const struct {
    std::string input, want;
  } cases[] = {
      {"", ""},
      {"85.07.23-123.51", "85072312351"},
      {"abc", ""},
      {"\xD9\xA3\xEF\xBC\x91"
       "7",
       "7"},  // Arabic-Indic three, full-width one
      {"\xFF"
       "1\x80"
       "2",
       "12"},
      {"\xC3"
       "1",
       "1"},  // a lead byte without its tail does not hide the digit
  };
  for (const auto& c : cases) EXPECT_EQ(onlyDigits(c.input), c.want) << c.input;
}

// The two dates of 1 January share the nine digits 000101001, whose remainder by 97 is 24: check
// digits 97 - 24 = 73 give 1900. With 2000000000 added the remainder is 92, so 05 gives 2000. The
// cases with a month or day out of range have check digits that hold, so they do reach the range
// checks. 31 February passes, as the day is compared with 31 in every month.
TEST(NormalizeTest, DateOfBirthFromNationalNumber) {
  const struct {
    const char* input;
    const char* want;
  } cases[] = {
      {"85072312351", "1985-07-23"},
      {"85.07.23-123.51", "1985-07-23"},
      {"NN 850723 123 51", "1985-07-23"},
      {"85072312380", "2085-07-23"},  // only the second check holds
      {"02123100296", "2002-12-31"},
      {"00010100105", "2000-01-01"},
      {"00010100173", "1900-01-01"},
      {"85072312352", ""},  // bad check digits
      {"8507231235", ""},
      {"850723123510", ""},
      {"", ""},
      {"85002312302", ""},  // month 00
      {"85132312393", ""},  // month 13
      {"85070012362", ""},  // day 00
      {"85073212372", ""},  // day 32
      {"85023112367", "1985-02-31"},
      {"85123112340", "1985-12-31"},
      {"85010112387", "1985-01-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(nissToDob(c.input), c.want) << c.input;
}

// The no-break space is two bytes and must go before the length is compared with 10. "2030-12-31"
// has the right length but no dot at index 2, and the letters show that just the length and the
// dots are tested.
TEST(NormalizeTest, DotDate) {
  const struct {
    std::string input, want;
  } cases[] = {
      {"31.12.2030", "2030-12-31"},
      {" 31.12.2030\xC2\xA0", "2030-12-31"},
      {"ab.cd.efgh", "efgh-cd-ab"},
      {"31/12/2030", ""},
      {"1.1.2030", ""},
      {"2030-12-31", ""},
      {"31.12.20301", ""},
      {"31.12.203", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeDotDate(c.input), c.want) << c.input;
}

// The whole trimmed text must match, so "fe" and "females" give nothing. The invalid byte in
// "F\xFF" is not white space; it stays and prevents the match.
TEST(NormalizeTest, Gender) {
  const struct {
    std::string input, want;
  } cases[] = {
      {"F", "female"},
      {"f", "female"},
      {"FEMALE", "female"},
      {"Female", "female"},
      {"M", "male"},
      {"m", "male"},
      {"MALE", "male"},
      {"Male", "male"},
      {" M\t", "male"},
      {"\xC2\xA0"
       "f",
       "female"},
      {"V", ""},
      {"W", ""},
      {"", ""},
      {"fe", ""},
      {"females", ""},
      {"F\xFF", ""},
      {"m ale", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeGender(c.input), c.want) << c.input;
}

TEST(BuildEidTest, FillsEachFieldFromItsEntry) {
  // Tags 2, 3, 5, 9 and 12 are there although buildEid() does not use them: their values must not
  // end up in any field. The first of the two dates, under tag 3, would show if it were taken for
  // the end of validity.
  const std::string identity =
      "\x01\x0C"
      "592123456789"
      "\x02\x03"
      "CHP"
      "\x03\x0A"
      "01.02.2021"
      "\x04\x0A"
      "01.02.2031"
      "\x05\x05"
      "Namur"
      "\x06\x0F"
      "85.07.23-123.51"
      "\x07\x09"
      "Lema\xC3\xAEtre"
      "\x08\x0D"
      "\xC3\x89lise Ana\xC3\xAFs"
      "\x09\x01"
      "J"
      "\x0A\x05"
      "Belge"
      "\x0B\x06"
      "Li\xC3\xA8ge"
      "\x0C\x0B"
      "01 JAN 1970"
      "\x0D\x03"
      " F "
      "\x00\x00"s;
  // Has no closing tag 0, so parsing ends with the data. Tag 4 has no field in the record. Lengths
  // are in bytes: 0x06 for a town of five letters, one of which takes two bytes.
  const std::string address =
      "\x01\x13"
      "Rue de l'\xC3\x89glise 12"
      "\x02\x04"
      "4000"
      "\x03\x06"
      "Li\xC3\xA8ge"
      "\x04\x03"
      "xyz";
  EidData want;
  want.NationalNumber = "85072312351";
  want.LastName = "Lema\xC3\xAEtre";
  want.FirstName = "\xC3\x89lise Ana\xC3\xAFs";
  want.DateOfBirth = "1985-07-23";  // from the national number, not from tag 12
  want.Gender = "female";
  want.Nationality = "Belge";
  want.PlaceOfBirth = "Li\xC3\xA8ge";
  want.Street = "Rue de l'\xC3\x89glise 12";
  want.PostalCode = "4000";
  want.Locality = "Li\xC3\xA8ge";
  want.CardNumber = "592123456789";
  // From "01.02.2031": the day and month differ, so swapping them would fail here.
  want.ValidityEnd = "2031-02-01";
  // The defaulted comparison covers all twelve fields, so a forgotten one fails too.
  EXPECT_EQ(buildEid(parseTLV(identity), parseTLV(address)), want);

  // The tables are not interchangeable.
  const EidData swapped = buildEid(parseTLV(address), parseTLV(identity));
  // The identity file's tag 1, the card number, is read as the street, and its tag 2 as the postal
  // code.
  EXPECT_EQ(swapped.Street, "592123456789");
  EXPECT_EQ(swapped.PostalCode, "CHP");
  EXPECT_EQ(swapped.CardNumber, "Rue de l'\xC3\x89glise 12");
}

TEST(BuildEidTest, UnusableValuesLeaveTheirFieldEmpty) {
  // Empty files give empty tables, and each lookup in them an empty text.
  EXPECT_EQ(buildEid(parseTLV(""), parseTLV("")), EidData{});

  const EidData eid = buildEid(parseTLV("\x06\x0B"
                                        "85072312352"
                                        "\x0D\x01"
                                        "V"
                                        "\x04\x08"
                                        "1.1.2030"),
                               parseTLV("\x02\x03   "));
  // The digits are kept although the check digits 52 match neither 51 nor 80; only the date
  // derived from them is empty.
  EXPECT_EQ(eid.NationalNumber, "85072312352");
  EXPECT_EQ(eid.DateOfBirth, "");
  EXPECT_EQ(eid.Gender, "");
  // "1.1.2030" has 8 characters, not the 10 that the date form needs.
  EXPECT_EQ(eid.ValidityEnd, "");
  // Three spaces trim to nothing, as if the entry were absent.
  EXPECT_EQ(eid.PostalCode, "");
}

}  // namespace
}  // namespace ordivex
