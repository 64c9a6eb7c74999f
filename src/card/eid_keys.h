// The commands of the eID applet that use the holder's PIN and the card's
// private keys: VERIFY, MANAGE SECURITY ENVIRONMENT (SET), PERFORM SECURITY
// OPERATION (COMPUTE DIGITAL SIGNATURE), GET RESPONSE and LOG OFF, and what
// identifies a card (its chip serial and applet version).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret.h"
#include "card/eid_file_read.h"

namespace ordivex {

enum class EidKey {
  authentication,  // key reference 82, certificate 3F00 DF00 5038
  signing,         // key reference 83 (non-repudiation), certificate 5039
};

// The kind of the card's keys: RSA 2048 with PKCS#1 v1.5 on applet 1.7,
// ECDSA P-384 on applet 1.8 and later.
enum class KeyKind { rsa, ec };

// Where a certificate of the card is, all in DF00.
using namespace std::string_view_literals;
inline constexpr std::string_view kAuthenticationCertificate = "\x3F\x00\xDF\x00\x50\x38"sv;
inline constexpr std::string_view kSigningCertificate = "\x3F\x00\xDF\x00\x50\x39"sv;
inline constexpr std::string_view kCaCertificate = "\x3F\x00\xDF\x00\x50\x3A"sv;
inline constexpr std::string_view kRootCertificate = "\x3F\x00\xDF\x00\x50\x3B"sv;
inline constexpr std::string_view kNationalRegisterCertificate = "\x3F\x00\xDF\x00\x50\x3C"sv;
inline constexpr std::string_view kTokenInfo = "\x3F\x00\xDF\x00\x50\x32"sv;

// The chip serial of the token information file (PKCS #15 TokenInfo: a
// SEQUENCE whose first members are the version, an INTEGER, and the
// serial number, an OCTET STRING), in upper-case hex. None for a file of
// another form.
std::optional<std::string> tokenInfoSerial(std::string_view file);

// The applet version that GET CARD DATA (80 E4 00 00 1C) reports, in its
// byte 21: 0x17 for 1.7, 0x18 for 1.8.
CardResult<unsigned> readAppletVersion(CardChannel& card);

// "1.7", "1.8": the version byte's two digits.
std::string appletVersionText(unsigned version);

// The kind of key of an applet version.
inline KeyKind keyKindOf(unsigned appletVersion) {
  return appletVersion >= 0x18 ? KeyKind::ec : KeyKind::rsa;
}

// The PIN block of VERIFY (format 2): 0x2N with N the count of digits, the
// digits two to a byte, padded with F to 8 bytes. None unless the PIN is 4
// to 12 decimal digits. The block is a copy of the PIN: the caller wipes it.
std::optional<std::string> pinBlock(std::string_view pin);

// Whether a PIN can be sent as a PIN block.
inline bool pinWellFormed(std::string_view pin) {
  auto block = pinBlock(pin);
  if (!block) return false;
  wipe(*block);
  return true;
}

enum class PinVerdict { accepted, wrong, blocked };
struct PinCheck {
  PinVerdict verdict = PinVerdict::wrong;
  int triesLeft = 0;  // for a wrong PIN: the card's count of tries left
};

// VERIFY of the holder's PIN (00 20 00 01 08 <block>), sent once: 9000
// accepted, 63Cx wrong with x tries left, 6983 blocked. Another status word
// is a failure with kErrorSignFailed. The command's bytes are wiped after.
CardResult<PinCheck> verifyPin(CardChannel& card, const Secret& pin);

// MSE SET (00 22 41 B6 05 04 80 <algorithm> 84 <key>) then PSO COMPUTE
// DIGITAL SIGNATURE (00 2A 9E 9A <Lc> <input>), taking the signature with
// GET RESPONSE (00 C0 00 00 <xx>) for as long as the card answers 61xx.
// The input is a DigestInfo for RSA (algorithm 01: PKCS#1 v1.5, the
// DigestInfo given) and the bare hash for EC (algorithm 40: ECDSA, the
// signature r and s side by side). Any refusal is a failure with
// kErrorSignFailed.
CardResult<std::string> computeSignature(CardChannel& card, EidKey key, KeyKind kind,
                                         std::string_view input);

// LOG OFF (80 E6 00 00): the card forgets the verified PIN. Its answer
// does not matter.
void logOff(CardChannel& card);

// The file at a path from the master file, read whole.
CardResult<std::string> readEidFile(CardChannel& card, std::string_view path);

}  // namespace ordivex
