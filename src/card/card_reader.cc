#include "card/card_reader.h"

#include <cstdio>
#include <string>

#include "card/card_service.h"

namespace ordivex {

namespace {

constexpr std::size_t kBlockSize = 256;

// The status word of an answer; 0000 when it is shorter than two bytes.
unsigned statusWord(const std::string& response) {
  if (response.size() < 2) return 0;
  return static_cast<unsigned>(static_cast<unsigned char>(response[response.size() - 2])) << 8 |
         static_cast<unsigned char>(response[response.size() - 1]);
}

// "SELECT 6A82": a command's name and the status word it was answered.
std::string statusDetail(std::string_view command, unsigned sw) {
  char hex[5];
  std::snprintf(hex, sizeof hex, "%04X", sw & 0xFFFF);
  return std::string(command) + " " + hex;
}

// A reply without a whole status word: the card was pulled out during the
// command (pcsc-lite then reports success with nothing received), or the
// reader lost it.
Unexpected<CardFailure> shortReply(std::string_view command, const std::string& reply) {
  return cardFailure(kErrorReadFailed, std::string(command) + ": reply of " +
                                           std::to_string(reply.size()) + " byte" +
                                           (reply.size() == 1 ? "" : "s"));
}

char byte(unsigned v) { return static_cast<char>(v & 0xFF); }

}  // namespace

CardResult<std::string> readCardFile(CardChannel& card, std::uint16_t fileId) {
  const char path[] = {0x3F, 0x00, byte(0xDF), 0x01, byte(fileId >> 8), byte(fileId)};
  return readCardFile(card, CardFilePlace{std::string_view(path, sizeof path), kMaxReadsPerFile});
}

CardResult<std::string> readCardFile(CardChannel& card, const CardFilePlace& place) {
  std::string select = {0x00, byte(0xA4), 0x08, 0x0C, byte(place.path.size())};
  select += place.path;
  auto answer = card.transmit(select);
  if (!answer) return Unexpected<CardFailure>{std::move(answer).error()};
  if (answer->size() < 2) return shortReply("SELECT", *answer);
  if (const unsigned sw = statusWord(*answer); sw != 0x9000) {
    return cardFailure(kErrorSelectFailed, statusDetail("SELECT", sw));
  }

  std::string content;
  std::size_t offset = 0;
  for (int i = 0; i < place.maxReads; ++i) {
    char readBinary[] = {0x00, byte(0xB0), byte(offset >> 8), byte(offset), 0x00};
    answer = card.transmit(std::string_view(readBinary, sizeof readBinary));
    if (!answer) return Unexpected<CardFailure>{std::move(answer).error()};
    if (answer->size() < 2) return shortReply("READ BINARY", *answer);
    if (statusWord(*answer) >> 8 == 0x6C) {
      // The card wants the exact length that remains (T=0).
      readBinary[4] = answer->back();
      answer = card.transmit(std::string_view(readBinary, sizeof readBinary));
      if (!answer) return Unexpected<CardFailure>{std::move(answer).error()};
      if (answer->size() < 2) return shortReply("READ BINARY", *answer);
    }
    if (const unsigned sw = statusWord(*answer); sw != 0x9000) {
      // A card that refuses the first read of a file (never activated, file
      // missing, access denied) has not given the file: only "offset beyond
      // the end" there is an empty file. Later, an error status is the end.
      if (i == 0 && sw != 0x6B00) {
        return cardFailure(kErrorReadFailed, statusDetail("READ BINARY", sw));
      }
      break;
    }
    const std::size_t count = answer->size() - 2;
    content.append(*answer, 0, count);
    offset += count;
    if (count < kBlockSize) break;
  }
  return content;
}

CardResult<EidData> readEidOnce(std::chrono::milliseconds allowed,
                                std::chrono::milliseconds passWait) {
  CardService cards(passWait);
  return cards.readEid(allowed);
}

CardResult<EidFiles> readEidFilesOnce(EidFileSet files, std::chrono::milliseconds allowed,
                                      std::chrono::milliseconds passWait) {
  CardService cards(passWait);
  return cards.readFiles(files, allowed);
}

}  // namespace ordivex
