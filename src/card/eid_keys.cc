/*
 * Builds the card commands for the PIN check, signature, applet version and log-off, sends them
 * through a CardChannel and turns the status word that ends a reply into a result or a failure.
 * GET CARD DATA and the signature go through exchangeWhole, which gathers a reply sent in parts;
 * VERIFY and MSE SET use exchange alone. No state is kept here: the verified PIN lives in the
 * card, so verifyPin comes before computeSignature on the same card, and logOff after the last
 * signature.
 */
#include "card/eid_keys.h"

#include <cstdio>

#include "card/card_texts.h"

namespace ordivex {

namespace {

// Lets values above 0x7F stand in a braced char list, where a plain 0xC0 is a narrowing error if
// char is signed.
char byte(unsigned v) { return static_cast<char>(v & 0xFF); }

// A command's answer with a whole status word, or the failure.
CardResult<std::string> exchange(CardChannel& card, std::string_view command,
                                 std::string_view name) {
  auto reply = card.transmit(command);
  if (!reply) return reply;
  // Callers cut two bytes off the end, and size() - 2 would wrap round for a shorter reply.
  if (reply->size() < 2) {
    return cardFailure(CardFailureKind::readFailed, std::string(name) + ": reply of " +
                                                        std::to_string(reply->size()) + " bytes");
  }
  return reply;
}

// The data of an answer that may come in parts: 61xx asks for GET RESPONSE
// of xx bytes (00: 256), a T=0 card's 6Cxx for the same command again with
// Le xx. Ends with the status word of the last part.
CardResult<std::string> exchangeWhole(CardChannel& card, std::string command,
                                      std::string_view name) {
  auto reply = exchange(card, command, name);
  if (!reply) return reply;
  if (statusWord(*reply) >> 8 == 0x6C) {
    // Le is appended to a command that ends without one (a bare header, or Lc and exactly its
    // data) and replaced otherwise. A PSO with 5 bytes of input is 10 long, 5 + 5, so it grows to
    // 11; GET CARD DATA is 5 long, so its 1C is overwritten. The size check keeps a 5-byte command
    // with Le 00 from passing as one with Lc 0.
    if (command.size() == 4 || (command.size() > 5 && command.size() == 5u + uint8_t(command[4])))
      command.push_back(reply->back());
    else
      command.back() = reply->back();
    reply = exchange(card, command, name);
    if (!reply) return reply;
  }
  std::string data;
  // After 64 parts the loop stops even if the card offers more; the 61xx then left at the end is
  // not 9000, so the callers here report a failure.
  for (int parts = 0; statusWord(*reply) >> 8 == 0x61 && parts < 64; ++parts) {
    data.append(*reply, 0, reply->size() - 2);
    const char getResponse[] = {0x00, byte(0xC0), 0x00, 0x00, reply->back()};
    reply = exchange(card, std::string_view(getResponse, sizeof getResponse), "GET RESPONSE");
    if (!reply) return reply;
  }
  data.append(*reply);
  return data;
}

}  // namespace

std::optional<std::string> tokenInfoSerial(std::string_view file) {
  // Short DER lengths only: the file is small.
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(file[i]); };
  std::size_t i = 0;
  if (file.size() < 2 || at(0) != 0x30) return std::nullopt;
  i = at(1) == 0x81 ? 3 : at(1) < 0x80 ? 2 : 0;
  if (i == 0) return std::nullopt;
  if (i + 2 > file.size() || at(i) != 0x02) return std::nullopt;
  // Steps over the version: with 30 21 02 01 00 04 10, i goes from 2 to 5 and the serial starts at
  // 7. The sum may pass the end, so the next line checks before it reads.
  i += 2 + at(i + 1);
  if (i + 2 > file.size() || at(i) != 0x04) return std::nullopt;
  const std::size_t size = at(i + 1);
  if (size == 0 || size >= 0x80 || i + 2 + size > file.size()) return std::nullopt;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (std::size_t k = 0; k < size; ++k) {
    hex.push_back(kDigits[at(i + 2 + k) >> 4]);
    hex.push_back(kDigits[at(i + 2 + k) & 0xF]);
  }
  return hex;
}

CardResult<unsigned> readAppletVersion(CardChannel& card) {
  const char command[] = {byte(0x80), byte(0xE4), 0x00, 0x00, 0x1C};
  auto reply = exchangeWhole(card, std::string(command, sizeof command), "GET CARD DATA");
  if (!reply) return Unexpected<CardFailure>{std::move(reply).error()};
  const unsigned sw = statusWord(*reply);
  // Index 21 needs 22 data bytes; with fewer, the byte taken could belong to the status word.
  if (sw != 0x9000 || reply->size() < 2 + 22) {
    return cardFailure(CardFailureKind::readFailed, statusDetail("GET CARD DATA", sw));
  }
  return static_cast<unsigned>(static_cast<unsigned char>((*reply)[21]));
}

std::string appletVersionText(unsigned version) {
  char text[8];
  std::snprintf(text, sizeof text, "%u.%u", (version >> 4) & 0xF, version & 0xF);
  return text;
}

std::optional<std::string> pinBlock(std::string_view pin) {
  if (pin.size() < 4 || pin.size() > 12) return std::nullopt;
  for (const char c : pin) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::string block(8, byte(0xFF));
  block[0] = byte(0x20 | pin.size());
  for (std::size_t k = 0; k < pin.size(); ++k) {
    const unsigned digit = static_cast<unsigned>(pin[k] - '0');
    char& b = block[1 + k / 2];
    // An even k writes the high half and leaves F below it; an odd k replaces that F. So 12345
    // gives 12 34 5F.
    b = k % 2 == 0 ? byte(digit << 4 | 0x0F) : byte((static_cast<unsigned char>(b) & 0xF0) | digit);
  }
  return block;
}

CardResult<PinCheck> verifyPin(CardChannel& card, const Secret& pin) {
  auto block = pinBlock(pin.view());
  if (!block) return cardFailure(CardFailureKind::signFailed, "VERIFY: PIN not 4 to 12 digits");
  std::string command;
  // Room for the 5 header bytes and the 8 of the block, so that no append moves the string and
  // leaves PIN digits in freed memory.
  command.reserve(13);
  command.append({0x00, 0x20, 0x00, 0x01, 0x08});
  command.append(*block);
  wipe(*block);
  // Not exchangeWhole, which would send the PIN again after a 6Cxx.
  auto reply = exchange(card, command, "VERIFY");
  wipe(command);
  if (!reply) return Unexpected<CardFailure>{std::move(reply).error()};
  const unsigned sw = statusWord(*reply);
  if (sw == 0x9000) return PinCheck{PinVerdict::accepted, 0};
  if (sw == 0x6983) return PinCheck{PinVerdict::blocked, 0};
  if ((sw & 0xFFF0) == 0x63C0) {
    const int left = static_cast<int>(sw & 0x0F);
    // 63C0 is a wrong PIN with no try left, so it counts as blocked, like 6983.
    return PinCheck{left == 0 ? PinVerdict::blocked : PinVerdict::wrong, left};
  }
  return cardFailure(CardFailureKind::signFailed, statusDetail("VERIFY", sw));
}

CardResult<std::string> computeSignature(CardChannel& card, EidKey key, KeyKind kind,
                                         std::string_view input) {
  // Lc is a single byte, so 255 is the longest input.
  if (input.empty() || input.size() > 255)
    return cardFailure(CardFailureKind::signFailed, "PSO: input size");
  const char mse[] = {0x00,       0x22,
                      0x41,       byte(0xB6),
                      0x05,       0x04,
                      byte(0x80), byte(kind == KeyKind::rsa ? 0x01 : 0x40),
                      byte(0x84), byte(key == EidKey::authentication ? 0x82 : 0x83)};
  auto set = exchange(card, std::string_view(mse, sizeof mse), "MSE SET");
  if (!set) return set;
  if (const unsigned sw = statusWord(*set); sw != 0x9000) {
    return cardFailure(CardFailureKind::signFailed, statusDetail("MSE SET", sw));
  }
  std::string pso = {0x00, 0x2A, byte(0x9E), byte(0x9A), byte(input.size())};
  pso.append(input);
  auto signature = exchangeWhole(card, std::move(pso), "PSO");
  if (!signature) return signature;
  // 9000 without data is no signature, so it fails as well.
  if (const unsigned sw = statusWord(*signature); sw != 0x9000 || signature->size() <= 2) {
    return cardFailure(CardFailureKind::signFailed, statusDetail("PSO", sw));
  }
  signature->resize(signature->size() - 2);
  return signature;
}

void logOff(CardChannel& card) {
  const char command[] = {byte(0x80), byte(0xE6), 0x00, 0x00};
  (void)card.transmit(std::string_view(command, sizeof command));
}

CardResult<std::string> readEidFile(CardChannel& card, std::string_view path) {
  return readCardFile(card, CardFilePlace{path, kMaxReadsPerFile});
}

}  // namespace ordivex
