// The card operations of the paths that read the certificates and that ask
// for the holder's PIN: the certificates and what identifies the card; and
// the PIN flow, from the card found to the signature: the holder's name
// read, the PIN dialog, VERIFY, the signature, LOG OFF. Each runs on a
// job's thread (card_job.h) and blocks it; the card is used in one
// transaction per step, never while the dialog is open.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/sha2.h"
#include "card/card_service.h"
#include "card/eid_file_read.h"
#include "card/eid_keys.h"
#include "card/pcsc_api.h"
#include "dialog/pin_dialog.h"
#include "endpoints/card_job.h"

namespace ordivex {

struct EidCertificates {
  std::string authentication, signing, ca, root, nationalRegister;  // DER
  std::string serialNumber;                                         // hex
  unsigned appletVersion = 0;                                       // 0x17, 0x18
};

CardResult<EidCertificates> readCertificates(pcsc::Api& api, std::chrono::milliseconds allowed,
                                             const JobGone& gone);

struct PinJob {
  PinPurpose purpose = PinPurpose::authenticate;
  std::string origin;
  // authenticate: the challenge as the page sent it (its base64 text).
  std::string challenge;
  // sign: the hash to sign and its algorithm.
  std::string hash;
  HashAlgorithm hashAlgorithm = HashAlgorithm::sha256;
};

enum class PinEnd { signedIt, cancelled, blocked, unavailable, gone, failed };

struct PinResult {
  PinEnd end = PinEnd::failed;
  CardFailure failure{CardFailureKind::readFailed, ""};  // failed
  std::string certificate;                               // signedIt: of the key that signed, DER
  std::string signature;
  KeyKind kind = KeyKind::rsa;
};

// What the flow uses of the world: the smart-card service and the dialogs.
struct PinFlowParts {
  pcsc::Api* api = nullptr;
  std::function<PinAnswer(const PinPrompt&, const JobGone&)> ask;
  std::function<void(std::string_view holder, const JobGone&)> tellBlocked;
  // The notice shown while the reader's PIN pad takes the PIN; it closes
  // when what it answers goes. None shown when empty.
  std::function<std::unique_ptr<PinPadNotice>(const PinPrompt&)> showPad;
  // The language of the PIN pad's own messages (a Windows language id).
  std::uint16_t padLanguage = 0x080C;
  std::chrono::milliseconds cardWait{9000};
  std::chrono::milliseconds passWait = kPassWait;
};

// The Windows language id of a desk language, for the PIN pad's messages.
std::uint16_t padLanguageOf(DeskLanguage language);

// The most PIN dialogs one request shows: a PIN wrong, or not 4 to 12
// digits, asks again, up to this.
inline constexpr int kMostPinDialogs = 6;

// What authentication signs with a key of this kind: the hash of the
// origin followed by the hash of the challenge (SHA-256 for RSA keys,
// SHA-384 for EC keys), itself hashed: what the card signs.
HashAlgorithm authenticationHash(KeyKind kind);
std::string authenticationInput(KeyKind kind, std::string_view origin, std::string_view challenge);

// The bytes PSO signs for a hash: a DigestInfo for RSA, the hash for EC.
std::string signatureInput(KeyKind kind, HashAlgorithm algorithm, std::string_view hash);

PinResult runPinFlow(const PinJob& job, const PinFlowParts& parts, const JobGone& gone);

}  // namespace ordivex
