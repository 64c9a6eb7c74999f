#include "card_reader.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "eid_decode.h"
#include "pcsc.h"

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

char byte(unsigned v) { return static_cast<char>(v & 0xFF); }

// The card connection of a PC/SC card handle.
class PcscChannel final : public CardChannel {
 public:
  explicit PcscChannel(const pcsc::Card& card) : card_(card) {}

  CardResult<std::string> transmit(std::string_view command) override {
    auto r = card_.transmit(command);
    if (!r) return cardFailure(kErrorReadFailed, std::string(pcsc::resultName(r.error())));
    return std::move(*r);
  }

 private:
  const pcsc::Card& card_;
};

// Reads and decodes both files of a connected card.
CardResult<EidData> readConnectedCard(const pcsc::Card& card) {
  CardResult<std::string> identity = std::string(), address = std::string();
  {
    // Held over both files, so that no other connection selects a file
    // between our SELECT and READ BINARY commands.
    const auto transaction = pcsc::Transaction::begin(card);
    if (!transaction) {
      return cardFailure(kErrorReadFailed, std::string(pcsc::resultName(transaction.error())));
    }
    PcscChannel channel(card);
    identity = readCardFile(channel, kIdentityFile);
    address = readCardFile(channel, kAddressFile);  // read even when the first failed
  }
  if (!identity) return cardFailure(kErrorReadFailed, identity.error().detail);
  if (!address) return cardFailure(kErrorReadFailed, address.error().detail);
  return buildEid(parseTLV(*identity), parseTLV(*address));
}

}  // namespace

CardResult<std::string> readCardFile(CardChannel& card, std::uint16_t fileId) {
  const char select[] = {0x00, byte(0xA4),        0x08,        0x0C, 0x06, 0x3F, 0x00, byte(0xDF),
                         0x01, byte(fileId >> 8), byte(fileId)};
  auto answer = card.transmit(std::string_view(select, sizeof select));
  if (!answer) return Unexpected<CardFailure>{std::move(answer).error()};
  if (const unsigned sw = statusWord(*answer); sw != 0x9000) {
    return cardFailure(kErrorSelectFailed, statusDetail("SELECT", sw));
  }

  std::string content;
  std::size_t offset = 0;
  for (int i = 0; i < kMaxReadsPerFile; ++i) {
    char readBinary[] = {0x00, byte(0xB0), byte(offset >> 8), byte(offset), 0x00};
    answer = card.transmit(std::string_view(readBinary, sizeof readBinary));
    if (!answer) return Unexpected<CardFailure>{std::move(answer).error()};
    if (statusWord(*answer) >> 8 == 0x6C) {
      // The card wants the exact length that remains (T=0).
      readBinary[4] = answer->back();
      answer = card.transmit(std::string_view(readBinary, sizeof readBinary));
      if (!answer) return Unexpected<CardFailure>{std::move(answer).error()};
    }
    if (statusWord(*answer) != 0x9000) break;
    const std::size_t count = answer->size() - 2;
    content.append(*answer, 0, count);
    offset += count;
    if (count < kBlockSize) break;
  }
  return content;
}

CardResult<EidData> readEidOnce(std::chrono::milliseconds allowed,
                                std::chrono::milliseconds passWait) {
  using Clock = std::chrono::steady_clock;
  const auto context = pcsc::Context::establish();
  if (!context) return cardFailure(kErrorNoPcsc, std::string(pcsc::resultName(context.error())));

  const Clock::time_point start = Clock::now();
  // A negative time allowed acts as zero; an absurdly long one is cut so that
  // the deadline does not overflow.
  const auto room =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - start);
  const Clock::time_point deadline =
      start + std::clamp(allowed, std::chrono::milliseconds::zero(), room);
  for (;;) {
    const auto readers = context->listReaders();
    if (readers) {
      for (const std::string& reader : *readers) {
        const auto card = pcsc::Card::connect(*context, reader);
        if (card) return readConnectedCard(*card);
      }
    }
    if (Clock::now() > deadline) {
      return cardFailure(kErrorNoCard, "no card within the deadline");
    }
    std::this_thread::sleep_for(passWait);
  }
}

}  // namespace ordivex
