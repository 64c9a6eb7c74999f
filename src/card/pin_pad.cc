#include "card/pin_pad.h"

#include <cstdio>

namespace ordivex {

namespace {

void putLittle(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::optional<std::uint32_t> verifyPinDirectCode(std::string_view features) {
  for (std::size_t i = 0; i + 2 <= features.size();) {
    const auto tag = static_cast<unsigned char>(features[i]);
    const auto length = static_cast<unsigned char>(features[i + 1]);
    if (i + 2 + length > features.size()) return std::nullopt;
    if (tag == kFeatureVerifyPinDirect) {
      if (length != 4) return std::nullopt;
      std::uint32_t code = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        code = code << 8 | static_cast<unsigned char>(features[i + 2 + k]);
      }
      return code;
    }
    i += 2 + length;
  }
  return std::nullopt;
}

std::string pinVerifyStructure(std::uint16_t languageId) {
  std::string s;
  s.push_back(static_cast<char>(kPadTimeoutSeconds));  // bTimerOut
  s.push_back(static_cast<char>(kPadTimeoutSeconds));  // bTimerOut2
  // bmFormatString: units of bytes (bit 7), the PIN one unit into the block
  // (bits 6-3), left justified (bit 2 clear), BCD (bits 1-0 = 01).
  s.push_back(static_cast<char>(0x80 | (1 << 3) | 0x01));
  // bmPINBlockString: a PIN length of 4 bits (bits 7-4), a block of 8
  // bytes (bits 3-0).
  s.push_back(static_cast<char>(0x48));
  // bmPINLengthFormat: the length in bits (bit 4 clear), 4 bits into the
  // block (bits 3-0).
  s.push_back(static_cast<char>(0x04));
  // wPINMaxExtraDigit: 0xXXYY, XX the fewest digits, YY the most.
  putLittle(s, 0x040C, 2);
  s.push_back(static_cast<char>(0x02));  // bEntryValidationCondition: the OK key
  s.push_back(static_cast<char>(0x01));  // bNumberMessage: one
  putLittle(s, languageId, 2);           // wLangId
  s.push_back(0x00);                     // bMsgIndex
  s.append(3, '\0');                     // bTeoPrologue: T=1 only, the reader's own
  static constexpr unsigned char kVerify[] = {0x00, 0x20, 0x00, 0x01, 0x08, 0x20, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  putLittle(s, sizeof kVerify, 4);  // ulDataLength
  s.append(reinterpret_cast<const char*>(kVerify), sizeof kVerify);
  return s;
}

std::optional<std::uint32_t> findPinPad(CardChannel& card, std::uint32_t featureRequestCode) {
  auto features = card.control(featureRequestCode, {});
  if (!features) return std::nullopt;
  return verifyPinDirectCode(*features);
}

CardResult<PadCheck> verifyOnPad(CardChannel& card, std::uint32_t verifyCode,
                                 std::uint16_t languageId) {
  auto reply = card.control(verifyCode, pinVerifyStructure(languageId));
  if (!reply) return Unexpected<CardFailure>{std::move(reply).error()};
  if (reply->size() != 2) {
    return cardFailure(CardFailureKind::signFailed, "PIN pad: an answer of another form");
  }
  const unsigned sw =
      static_cast<unsigned char>((*reply)[0]) << 8 | static_cast<unsigned char>((*reply)[1]);
  if (sw == 0x9000) return PadCheck{PadVerdict::accepted, 0};
  if (sw == 0x6983) return PadCheck{PadVerdict::blocked, 0};
  if (sw == 0x6400) return PadCheck{PadVerdict::timedOut, 0};
  if (sw == 0x6401) return PadCheck{PadVerdict::cancelled, 0};
  if ((sw & 0xFFF0) == 0x63C0) {
    const int left = static_cast<int>(sw & 0x0F);
    return PadCheck{left == 0 ? PadVerdict::blocked : PadVerdict::wrong, left};
  }
  char detail[40];
  std::snprintf(detail, sizeof detail, "PIN pad: status %04X", sw);
  return cardFailure(CardFailureKind::signFailed, detail);
}

}  // namespace ordivex
