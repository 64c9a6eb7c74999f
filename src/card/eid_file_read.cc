#include "card/eid_file_read.h"

#include <cstdio>
#include <string>

#include "card/pcsc_api.h"

namespace ordivex {

CardResult<std::string> CardChannel::control(std::uint32_t, std::string_view) {
  return cardFailure(CardFailureKind::readFailed, "no reader to control");
}

unsigned statusWord(std::string_view response) {
  if (response.size() < 2) return 0;
  return static_cast<unsigned>(static_cast<unsigned char>(response[response.size() - 2])) << 8 |
         static_cast<unsigned char>(response[response.size() - 1]);
}

std::string statusDetail(std::string_view command, unsigned sw) {
  char hex[5];
  std::snprintf(hex, sizeof hex, "%04X", sw & 0xFFFF);
  return std::string(command) + " " + hex;
}

namespace {

constexpr std::size_t kBlockSize = 256;

// A reply without a whole status word: the card was pulled out during the
// command (pcsc-lite then reports success with nothing received), or the
// reader lost it.
Unexpected<CardFailure> shortReply(std::string_view command, const std::string& reply) {
  return cardFailure(CardFailureKind::readFailed, std::string(command) + ": reply of " +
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
    return cardFailure(CardFailureKind::selectRefused, statusDetail("SELECT", sw));
  }

  std::string content;
  std::size_t offset = 0;
  // One read past the cap, when every read before it was a full block,
  // tells a file that fills the cap exactly from one that is longer: a cut
  // file is no file.
  for (int i = 0; i <= place.maxReads; ++i) {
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
        return cardFailure(CardFailureKind::readFailed, statusDetail("READ BINARY", sw));
      }
      break;
    }
    const std::size_t count = answer->size() - 2;
    if (i == place.maxReads) {
      if (count == 0) break;
      return cardFailure(
          CardFailureKind::readFailed,
          "READ BINARY: file longer than " + std::to_string(content.size()) + " bytes");
    }
    content.append(*answer, 0, count);
    offset += count;
    if (count < kBlockSize) break;
  }
  return content;
}

namespace {

// Results after which the card is reconnected once and read again: macOS
// answers them after sleep or after another program reset the card, where
// pcsc-lite answers SCARD_W_RESET_CARD.
bool wantsReconnect(pcsc::Result r) {
  return r == pcsc::Result::resetCard || r == pcsc::Result::unpoweredCard ||
         r == pcsc::Result::notTransacted;
}

// The card connection of a PC/SC card handle; keeps the last PC/SC failure.
class PcscChannel final : public CardChannel {
 public:
  explicit PcscChannel(pcsc::ApiCard& card) : card_(card) {}

  CardResult<std::string> transmit(std::string_view command) override {
    auto r = card_.transmit(command);
    if (!r) {
      failure_ = r.error();
      return cardFailure(CardFailureKind::readFailed, std::string(pcsc::resultName(r.error())));
    }
    return std::move(*r);
  }

  pcsc::Result failure() const { return failure_; }

 private:
  pcsc::ApiCard& card_;
  pcsc::Result failure_ = pcsc::Result::ok;
};

// One pass over the files, inside one transaction; the PC/SC failure that
// ended it, if any.
pcsc::Result readFilesOnce(pcsc::ApiCard& card, FilesRead& read) {
  // Held over all the files, so that no other connection selects a file
  // between our SELECT and READ BINARY commands.
  if (auto begun = card.beginTransaction(); !begun) {
    read.failure =
        CardFailure{CardFailureKind::readFailed, std::string(pcsc::resultName(begun.error()))};
    return begun.error();
  }
  PcscChannel channel(card);
  bool first = true;
  for (unsigned i = 0; i < kEidFileCount; ++i) {
    const auto f = static_cast<EidFile>(i);
    if (!read.files.has(f)) continue;
    auto content = readCardFile(channel, cardFilePlace(f));
    if (!content) {
      read.notAnEid = first && content.error().kind == CardFailureKind::selectRefused;
      read.failure = std::move(content).error();
      read.failedFile = f;
      break;
    }
    read.content[f] = std::move(*content);
    read.read = read.read | EidFileSet{f};
    first = false;
  }
  card.endTransaction();
  return channel.failure();
}

}  // namespace

std::optional<CardResult<EidFiles>> FilesRead::forRequest(EidFileSet wanted) const {
  if (failure && (!failedFile || wanted.has(*failedFile))) {
    return cardFailure(CardFailureKind::readFailed, failure->detail);
  }
  if (!read.covers(wanted)) return std::nullopt;
  EidFiles out;
  for (unsigned i = 0; i < kEidFileCount; ++i) {
    const auto f = static_cast<EidFile>(i);
    if (wanted.has(f)) out[f] = content[f];
  }
  return out;
}

FilesRead readConnectedCard(pcsc::ApiCard& card, EidFileSet files) {
  for (bool reconnected = false;; reconnected = true) {
    FilesRead read;
    read.files = files;
    const pcsc::Result lost = readFilesOnce(card, read);
    if (!reconnected && wantsReconnect(lost) && card.reconnect()) continue;
    return read;
  }
}

}  // namespace ordivex

namespace ordivex {

namespace {

// The identity file's SELECT alone, inside a transaction; the PC/SC failure
// that ended it, if any.
pcsc::Result selectIdentityOnce(pcsc::ApiCard& card, CardResult<unsigned>& out) {
  if (auto begun = card.beginTransaction(); !begun) {
    out = cardFailure(CardFailureKind::readFailed, std::string(pcsc::resultName(begun.error())));
    return begun.error();
  }
  PcscChannel channel(card);
  const CardFilePlace place = cardFilePlace(EidFile::identity);
  std::string select = {0x00, byte(0xA4), 0x08, 0x0C, byte(place.path.size())};
  select += place.path;
  auto answer = channel.transmit(select);
  card.endTransaction();
  if (!answer) {
    out = Unexpected<CardFailure>{std::move(answer).error()};
  } else if (answer->size() < 2) {
    out = shortReply("SELECT", *answer);
  } else {
    out = statusWord(*answer);
  }
  return channel.failure();
}

}  // namespace

CardResult<unsigned> identitySelectStatus(pcsc::ApiCard& card) {
  for (bool reconnected = false;; reconnected = true) {
    CardResult<unsigned> out = 0u;
    const pcsc::Result lost = selectIdentityOnce(card, out);
    if (!reconnected && wantsReconnect(lost) && card.reconnect()) continue;
    return out;
  }
}

}  // namespace ordivex
