// The reader's PIN pad, as PC/SC's secure PIN entry describes it: the reader lists its
// features in answer to CM_IOCTL_GET_FEATURE_REQUEST (function 3400), each
// a TLV (tag, length 4, the feature's control code big-endian); with
// FEATURE_VERIFY_PIN_DIRECT (tag 06), a PIN_VERIFY_STRUCTURE sent to that
// code makes the reader take the PIN on its own keypad, put it into the
// VERIFY it carries, send that to the card and answer the card's status
// word, or its own: 6400 when the holder typed nothing in time, 6401 when
// they cancelled on the pad, 6B80 for a structure it does not take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "card/eid_file_read.h"
#include "card/eid_keys.h"

namespace ordivex {

inline constexpr std::uint32_t kGetFeatureRequest = 3400;
inline constexpr unsigned char kFeatureVerifyPinDirect = 0x06;

// How long the pad waits for the PIN, in seconds (the structure's
// bTimerOut; the first key's wait and each next one's).
inline constexpr unsigned char kPadTimeoutSeconds = 30;

// The control code of FEATURE_VERIFY_PIN_DIRECT in a feature list; none
// when the reader has no such feature or the list is of another form.
std::optional<std::uint32_t> verifyPinDirectCode(std::string_view features);

// The PIN_VERIFY_STRUCTURE for the applet's VERIFY (00 20 00 01 08) with a
// format 2 PIN block: BCD digits from the block's second byte, their count
// in the low half of its first byte (0x2N), padded with F to 8 bytes, 4 to
// 12 digits, validated with the pad's OK key. `languageId` is the Windows
// language of the reader's messages (0x080C French of Belgium, ...).
std::string pinVerifyStructure(std::uint16_t languageId);

// Asks the reader for its features; the verify code when it has a PIN pad.
// A reader that refuses the request has none.
std::optional<std::uint32_t> findPinPad(CardChannel& card, std::uint32_t featureRequestCode);

enum class PadVerdict { accepted, wrong, blocked, cancelled, timedOut };
struct PadCheck {
  PadVerdict verdict = PadVerdict::wrong;
  int triesLeft = 0;  // wrong: the card's count of tries left
};

// The holder types the PIN on the pad, once; the reader's answer as a
// verdict (9000, 63Cx, 6983 as VERIFY's; 6400 timed out; 6401 cancelled).
// Another answer is a failure with kErrorSignFailed.
CardResult<PadCheck> verifyOnPad(CardChannel& card, std::uint32_t verifyCode,
                                 std::uint16_t languageId);

}  // namespace ordivex
