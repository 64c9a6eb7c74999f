#include "card_reader.h"

#include <algorithm>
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

char byte(unsigned v) { return static_cast<char>(v & 0xFF); }

CardFileResult fileFailure(std::string error) { return {false, {}, std::move(error)}; }

// The card connection of a PC/SC card handle.
class PcscChannel final : public CardChannel {
 public:
  explicit PcscChannel(const pcsc::Card& card) : card_(card) {}

  TransmitResult transmit(std::string_view command) override {
    TransmitResult r;
    const pcsc::Result result = card_.transmit(command, r.response);
    r.ok = result == pcsc::Result::ok;
    if (!r.ok) r.error = pcsc::resultName(result);
    return r;
  }

 private:
  const pcsc::Card& card_;
};

CardReadResult readFailure(std::string_view error) { return {false, {}, std::string(error)}; }

// Reads and decodes both files of a connected card.
CardReadResult readConnectedCard(const pcsc::Card& card) {
  CardFileResult identity, address;
  {
    // Held over both files, so that no other connection selects a file
    // between our SELECT and READ BINARY commands.
    const pcsc::Transaction transaction(card);
    if (!transaction.begun()) return readFailure(kErrorReadFailed);
    PcscChannel channel(card);
    identity = readCardFile(channel, kIdentityFile);
    address = readCardFile(channel, kAddressFile);  // read even when the first failed
  }
  if (!identity.ok || !address.ok) return readFailure(kErrorReadFailed);
  return {true, buildEid(parseTLV(identity.content), parseTLV(address.content)), {}};
}

}  // namespace

CardFileResult readCardFile(CardChannel& card, std::uint16_t fileId) {
  const char select[] = {0x00, byte(0xA4),        0x08,        0x0C, 0x06, 0x3F, 0x00, byte(0xDF),
                         0x01, byte(fileId >> 8), byte(fileId)};
  TransmitResult answer = card.transmit(std::string_view(select, sizeof select));
  if (!answer.ok) return fileFailure(std::move(answer.error));
  if (statusWord(answer.response) != 0x9000) return fileFailure(std::string(kErrorSelectFailed));

  std::string content;
  std::size_t offset = 0;
  for (int i = 0; i < kMaxReadsPerFile; ++i) {
    char readBinary[] = {0x00, byte(0xB0), byte(offset >> 8), byte(offset), 0x00};
    answer = card.transmit(std::string_view(readBinary, sizeof readBinary));
    if (!answer.ok) return fileFailure(std::move(answer.error));
    if (statusWord(answer.response) >> 8 == 0x6C) {
      // The card wants the exact length that remains (T=0).
      readBinary[4] = answer.response.back();
      answer = card.transmit(std::string_view(readBinary, sizeof readBinary));
      if (!answer.ok) return fileFailure(std::move(answer.error));
    }
    if (statusWord(answer.response) != 0x9000) break;
    const std::size_t count = answer.response.size() - 2;
    content.append(answer.response, 0, count);
    offset += count;
    if (count < kBlockSize) break;
  }
  return {true, std::move(content), {}};
}

CardReadResult readEidOnce(std::chrono::milliseconds allowed, std::chrono::milliseconds passWait) {
  using Clock = std::chrono::steady_clock;
  const pcsc::Context context;
  if (!context.ok()) return readFailure(kErrorNoPcsc);

  const Clock::time_point start = Clock::now();
  // A negative time allowed acts as zero; an absurdly long one is cut so that
  // the deadline does not overflow.
  const auto room =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - start);
  const Clock::time_point deadline =
      start + std::clamp(allowed, std::chrono::milliseconds::zero(), room);
  for (;;) {
    for (const std::string& reader : context.listReaders()) {
      const pcsc::Card card(context, reader);
      if (card.connected()) return readConnectedCard(card);
    }
    if (Clock::now() > deadline) return readFailure(kErrorNoCard);
    std::this_thread::sleep_for(passWait);
  }
}

}  // namespace ordivex
