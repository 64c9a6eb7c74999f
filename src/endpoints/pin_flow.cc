/*
 * Reads the card's certificates and runs the flow from a PIN to a signature. runPinFlow keeps one
 * connection and works on it in separate steps: the first fills CardFacts, then the dialog asks
 * for the PIN, and another step verifies it and signs. On a reader with a PIN pad, padFlow takes
 * over after the first step, and the PIN is typed while its step runs. A step returns an empty
 * string on success or a CardFailure; its real results, such as the verdict and the signature,
 * leave through captured variables.
 */
#include "endpoints/pin_flow.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "base/log.h"
#include "card/card_texts.h"
#include "card/eid_connection.h"
#include "card/eid_decode.h"
#include "card/pin_pad.h"
#include "endpoints/endpoint_texts.h"

namespace ordivex {

namespace {

// What the first step reads of the card.
struct CardFacts {
  std::string holder;
  std::string certificate;
  // Read again and compared in each later step, to notice that another card has been put in since
  // the first one.
  std::string serial;
  unsigned appletVersion = 0;
  // The reader's control code of FEATURE_VERIFY_PIN_DIRECT: it has a PIN pad.
  std::optional<std::uint32_t> padCode;
};

// Both the first reading and the later comparisons go through here, so they compare the same form
// of the serial. A token info file that cannot be understood counts as a failed read.
CardResult<std::string> serialOf(CardChannel& card) {
  auto info = readEidFile(card, kTokenInfo);
  if (!info) return info;
  auto serial = tokenInfoSerial(*info);
  if (!serial) return cardFailure(CardFailureKind::readFailed, "token info of another form");
  return *serial;
}

// The space is added only between two names that are both present: an empty first name gives the
// last name alone, without a leading space.
std::string holderName(const std::string& identity) {
  const EidData record = buildEid(parseTLV(identity), {});
  std::string name = record.FirstName;
  if (!name.empty() && !record.LastName.empty()) name += ' ';
  name += record.LastName;
  return name;
}

std::string hexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    // Where char is signed, a byte from 0x80 up would be negative and the shift would index before
    // the table. With the cast, the bytes 0x0A 0xFF give "0A FF".
    const auto b = static_cast<unsigned char>(c);
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

// A refused SELECT is a card that could not be read, as for a card read.
PinResult failed(CardFailure failure) {
  PinResult r;
  r.end = PinEnd::failed;
  if (failure.kind == CardFailureKind::selectRefused) failure.kind = CardFailureKind::readFailed;
  r.failure = std::move(failure);
  return r;
}

PinResult ended(PinEnd end) {
  PinResult r;
  r.end = end;
  return r;
}

// Moves the certificate out of `facts`, so it is called once, as the last act of a flow.
PinResult signedBy(CardFacts& facts, std::string signature, KeyKind kind) {
  PinResult r;
  r.end = PinEnd::signedIt;
  r.certificate = std::move(facts.certificate);
  r.signature = std::move(signature);
  r.kind = kind;
  return r;
}

// The PIN typed on the reader's pad: the notice tells the holder so while
// the reader waits, and closes when the reader answers. As with the dialog,
// a wrong PIN is never sent again by the service: the pad asks once more
// and the holder types it, or cancels on the pad.
PinResult padFlow(EidConnection& eid, CardFacts& facts, EidKey key, KeyKind kind,
                  const std::string& input, PinPrompt& prompt, const PinFlowParts& parts,
                  const JobGone& gone) {
  const std::string& origin = prompt.origin;
  for (int shown = 0; shown < kMostPinDialogs; ++shown) {
    if (gone()) return ended(PinEnd::gone);
    std::optional<PadCheck> check;
    std::string signature;
    {
      // Lives in this inner block so that it is gone before the verdict is handled, and with it
      // before tellBlocked speaks to the holder.
      std::unique_ptr<PinPadNotice> notice;
      if (parts.showPad) notice = parts.showPad(prompt);
      auto step = eid.step(
          [&](CardChannel& channel) -> CardResult<std::string> {
            auto serial = serialOf(channel);
            if (!serial) return serial;
            if (*serial != facts.serial)
              return cardFailure(CardFailureKind::readFailed, "another card");
            auto verified = verifyOnPad(channel, *facts.padCode, parts.padLanguage);
            if (!verified) return Unexpected<CardFailure>{std::move(verified).error()};
            check = *verified;
            // A wrong, blocked or cancelled PIN is no failure of the step: it returns normally and
            // the switch below acts on the verdict.
            if (check->verdict != PadVerdict::accepted) return std::string();
            // The page left while the reader waited: nothing is signed.
            if (gone()) {
              logOff(channel);
              return std::string();
            }
            auto signed_ = computeSignature(channel, key, kind, input);
            // Comes before the result is tested, so the log-off happens after a failed signature
            // as well.
            logOff(channel);
            if (!signed_) return signed_;
            signature = std::move(*signed_);
            return std::string();
          },
          false);
      // A failed step may have left `check` empty, so this return has to come before the verdict
      // is read.
      if (!step) {
        logLine(std::string(kLogPinFailed) + step.error().detail);
        return failed(std::move(step).error());
      }
    }
    // Asked again after the step: if the page left in the meantime, even a finished signature is
    // not handed on.
    if (gone()) return ended(PinEnd::gone);
    switch (check->verdict) {
      case PadVerdict::accepted:
        logLine(std::string(kLogPinSigned) + origin);
        return signedBy(facts, std::move(signature), kind);
      case PadVerdict::blocked:
        logLine(std::string(kLogPinBlocked) + origin);
        parts.tellBlocked(facts.holder, gone);
        return ended(PinEnd::blocked);
      case PadVerdict::wrong:
        logLine(std::string(kLogPinWrong) + std::to_string(check->triesLeft));
        // The same prompt goes to the next notice, which thus gets the new count. The `continue`
        // belongs to the for loop, not to the switch.
        prompt.triesLeft = check->triesLeft;
        continue;
      case PadVerdict::cancelled:
      case PadVerdict::timedOut:
        logLine(std::string(kLogPinCancelled) + origin);
        return ended(PinEnd::cancelled);
    }
  }
  // Reached when every permitted round ended in a wrong PIN; the page is told the same as for a
  // cancel.
  logLine(std::string(kLogPinCancelled) + origin);
  return ended(PinEnd::cancelled);
}

}  // namespace

std::uint16_t padLanguageOf(DeskLanguage language) {
  switch (language) {
    case DeskLanguage::nl:
      return 0x0813;  // Dutch (Belgium)
    case DeskLanguage::de:
      return 0x0407;
    case DeskLanguage::en:
      return 0x0409;
    case DeskLanguage::fr:
      // French leaves the switch and shares the final return with any value outside the cases, so
      // the function always has an answer.
      break;
  }
  return 0x080C;  // French (Belgium)
}

CardResult<EidCertificates> readCertificates(pcsc::Api& api, std::chrono::milliseconds allowed,
                                             const JobGone& gone) {
  auto card = EidConnection::find(api, allowed, gone);
  if (!card) return Unexpected<CardFailure>{std::move(card).error()};
  EidCertificates out;
  auto read = (*card)->step(
      [&](CardChannel& channel) -> CardResult<std::string> {
        // Pairs each file with the field it fills. The files are read in this order and the first
        // failure ends the step, so a partly filled `out` is never returned.
        const std::pair<std::string_view, std::string*> files[] = {
            {kAuthenticationCertificate, &out.authentication},
            {kSigningCertificate, &out.signing},
            {kCaCertificate, &out.ca},
            {kRootCertificate, &out.root},
            {kNationalRegisterCertificate, &out.nationalRegister},
        };
        for (const auto& [path, content] : files) {
          auto file = readEidFile(channel, path);
          if (!file) return file;
          // A file that reads without error but holds nothing is refused too, or the reply would
          // carry an empty certificate.
          if (file->empty()) return cardFailure(CardFailureKind::readFailed, "empty certificate");
          *content = std::move(*file);
        }
        auto serial = serialOf(channel);
        if (!serial) return serial;
        out.serialNumber = std::move(*serial);
        auto version = readAppletVersion(channel);
        if (!version) return Unexpected<CardFailure>{std::move(version).error()};
        out.appletVersion = *version;
        return std::string();
      },
      true);
  if (!read) {
    logLine(cardReadFailedLine((*card)->reader(), read.error().detail));
    // Whatever went wrong inside the step is reported as readFailed with its detail. A failure to
    // find the card, above, keeps its own kind.
    return cardFailure(CardFailureKind::readFailed, read.error().detail);
  }
  return out;
}

HashAlgorithm authenticationHash(KeyKind kind) {
  return kind == KeyKind::rsa ? HashAlgorithm::sha256 : HashAlgorithm::sha384;
}

// Joins two digests of fixed length: 32 + 32 = 64 bytes for RSA, 48 + 48 = 96 otherwise. The
// border between origin and challenge is therefore always at the same place, whatever their
// lengths.
std::string authenticationInput(KeyKind kind, std::string_view origin, std::string_view challenge) {
  const HashAlgorithm h = authenticationHash(kind);
  return sha2(h, origin) + sha2(h, challenge);
}

// An RSA signature is made over the hash wrapped together with its algorithm's identifier. The
// other kind signs the bare hash, so `algorithm` plays no part there.
std::string signatureInput(KeyKind kind, HashAlgorithm algorithm, std::string_view hash) {
  return kind == KeyKind::rsa ? digestInfo(algorithm, hash) : std::string(hash);
}

PinResult runPinFlow(const PinJob& job, const PinFlowParts& parts, const JobGone& gone) {
  const std::string& origin = job.origin;
  auto card = EidConnection::find(*parts.api, parts.cardWait, gone, parts.passWait);
  if (!card) return failed(std::move(card).error());
  // `card` owns the connection and must stay in scope as long as this reference is used, that is,
  // to the end of the flow.
  EidConnection& eid = **card;
  const EidKey key =
      job.purpose == PinPurpose::authenticate ? EidKey::authentication : EidKey::signing;

  // The holder's name, the key's certificate and what identifies the card.
  CardFacts facts;
  auto first = eid.step(
      [&](CardChannel& channel) -> CardResult<std::string> {
        auto identity = readCardFile(channel, kIdentityFile);
        if (!identity) return identity;
        facts.holder = holderName(*identity);
        auto certificate =
            readEidFile(channel, key == EidKey::authentication ? kAuthenticationCertificate
                                                               : kSigningCertificate);
        if (!certificate) return certificate;
        facts.certificate = std::move(*certificate);
        auto serial = serialOf(channel);
        if (!serial) return serial;
        facts.serial = std::move(*serial);
        auto version = readAppletVersion(channel);
        if (!version) return Unexpected<CardFailure>{std::move(version).error()};
        facts.appletVersion = *version;
        // A reader without a pad is an ordinary outcome: padCode stays empty and the PIN is asked
        // for in the dialog.
        facts.padCode = findPinPad(channel, pcsc::controlCode(kGetFeatureRequest));
        return std::string();
      },
      true);
  if (!first) {
    logLine(cardReadFailedLine(eid.reader(), first.error().detail));
    return failed(CardFailure{CardFailureKind::readFailed, first.error().detail});
  }
  const KeyKind kind = keyKindOf(facts.appletVersion);
  std::string input;
  // For authentication the joined digests are hashed once more: with RSA, 64 bytes become a
  // 32-byte SHA-256 hash, which signatureInput then wraps. For signing, the page's hash is used as
  // it came, under the algorithm the page named.
  if (job.purpose == PinPurpose::authenticate) {
    const HashAlgorithm h = authenticationHash(kind);
    input = signatureInput(kind, h, sha2(h, authenticationInput(kind, origin, job.challenge)));
  } else {
    input = signatureInput(kind, job.hashAlgorithm, job.hash);
  }

  PinPrompt prompt;
  prompt.origin = origin;
  prompt.holder = facts.holder;
  prompt.purpose = job.purpose;
  prompt.onPad = facts.padCode.has_value();
  // Only the first 8 bytes are shown, as 23 characters: 16 digits and 7 spaces. An authentication
  // has no hash from the page, so its prompt gets no fingerprint.
  if (job.purpose == PinPurpose::sign) prompt.fingerprint = hexOf(job.hash.substr(0, 8));
  logLine(std::string(kLogPinAsked) + origin);
  if (facts.padCode) return padFlow(eid, facts, key, kind, input, prompt, parts, gone);
  for (int shown = 0; shown < kMostPinDialogs; ++shown) {
    // Asked between two steps, so the card may be changed while the holder types; the next step
    // compares the serial for that reason.
    PinAnswer answer = parts.ask(prompt, gone);
    // gone() is asked even when a PIN was typed, so that a PIN for a page that has left is not
    // sent to the card.
    if (answer.reply == PinReply::gone || gone()) return ended(PinEnd::gone);
    if (answer.reply == PinReply::unavailable) return ended(PinEnd::unavailable);
    if (answer.reply != PinReply::typed) {
      logLine(std::string(kLogPinCancelled) + origin);
      return ended(PinEnd::cancelled);
    }
    if (!pinWellFormed(answer.pin.view())) {
      // Never sent: the card's count of tries stays.
      prompt.triesLeft.reset();
      // badForm and triesLeft exclude each other: this branch clears the count, and a wrong PIN
      // clears badForm, so the next dialog gets only the latest reason. A malformed PIN still uses
      // up one round of the loop.
      prompt.badForm = true;
      continue;
    }
    std::optional<PinCheck> check;
    std::string signature;
    auto second = eid.step(
        [&](CardChannel& channel) -> CardResult<std::string> {
          // Must come before verifyPin: a PIN typed for one card would otherwise cost a try on
          // another.
          auto serial = serialOf(channel);
          if (!serial) return serial;
          if (*serial != facts.serial)
            return cardFailure(CardFailureKind::readFailed, "another card");
          auto verified = verifyPin(channel, answer.pin);
          if (!verified) return Unexpected<CardFailure>{std::move(verified).error()};
          check = *verified;
          if (check->verdict != PinVerdict::accepted) return std::string();
          auto signed_ = computeSignature(channel, key, kind, input);
          logOff(channel);
          if (!signed_) return signed_;
          signature = std::move(*signed_);
          return std::string();
        },
        false);
    // Drops the PIN as soon as the card has had it, ahead of the returns, the blocked notice and
    // the next dialog.
    answer.pin = Secret();
    if (!second) {
      logLine(std::string(kLogPinFailed) + second.error().detail);
      return failed(std::move(second).error());
    }
    if (check->verdict == PinVerdict::blocked) {
      logLine(std::string(kLogPinBlocked) + origin);
      parts.tellBlocked(facts.holder, gone);
      return ended(PinEnd::blocked);
    }
    // Only the accepted verdict gets past this branch, so `signature` has been filled when it is
    // moved out below.
    if (check->verdict == PinVerdict::wrong) {
      logLine(std::string(kLogPinWrong) + std::to_string(check->triesLeft));
      prompt.badForm = false;
      prompt.triesLeft = check->triesLeft;
      continue;
    }
    logLine(std::string(kLogPinSigned) + origin);
    return signedBy(facts, std::move(signature), kind);
  }
  // The rounds are used up by wrong or malformed PINs. This ends as a cancel, not as blocked,
  // since the card did not report itself blocked.
  logLine(std::string(kLogPinCancelled) + origin);
  return ended(PinEnd::cancelled);
}

}  // namespace ordivex
