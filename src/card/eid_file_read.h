// Reading a Belgian eID through PC/SC: one file at a time over a card
// channel, and one whole card read with a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/messages.h"
#include "card/eid_data.h"
#include "card/eid_files.h"

namespace ordivex {

namespace pcsc {
class ApiCard;
}

// The longest wait between two passes over the readers; an insertion ends it.
inline constexpr std::chrono::milliseconds kPassWait{300};

// File identifiers in DF01 under the master file.
inline constexpr std::uint16_t kIdentityFile = 0x4031;
inline constexpr std::uint16_t kAddressFile = 0x4033;

// A failed card read, file read or transmission: `text` is what the person
// is shown (one of the texts above), `detail` what the log says about it:
// the PC/SC result or the status word, such as "SCARD_W_REMOVED_CARD" or
// "SELECT 6A82". Neither ever holds card data.
struct CardFailure {
  std::string text;
  std::string detail;
};

template <class T>
using CardResult = Expected<T, CardFailure>;

inline Unexpected<CardFailure> cardFailure(std::string_view text, std::string detail) {
  return {CardFailure{std::string(text), std::move(detail)}};
}

// A connected card that exchanges command APDUs. A transmission answers the
// data bytes followed by SW1 SW2, or fails.
class CardChannel {
 public:
  virtual ~CardChannel() = default;
  virtual CardResult<std::string> transmit(std::string_view command) = 0;
};

// Selects the file by its path from the master file and reads it with READ
// BINARY, 256 bytes at a time and at most place.maxReads times, repeating a
// read with the length a 6CXX answer asks for. Fails on a transmission
// failure, on a reply without a whole status word, on a refused SELECT
// (kErrorSelectFailed) and on an error status to the first READ BINARY other
// than 6B00 (offset beyond the end: the file is empty). A later error status
// ends the file there. The content may be empty.
CardResult<std::string> readCardFile(CardChannel& card, const CardFilePlace& place);

// The file 3F00 DF01 <fileId>, at most kMaxReadsPerFile reads.
CardResult<std::string> readCardFile(CardChannel& card, std::uint16_t fileId);

// What one read of a connected card gave. Reading stops at the first file
// that fails: the files after it are not read.
struct FilesRead {
  EidFileSet files;  // asked for
  EidFileSet read;   // read whole
  // The failure, and the file it came with (none: no file could be read,
  // such as when no transaction could be had).
  std::optional<CardFailure> failure;
  std::optional<EidFile> failedFile;
  // The card's first SELECT was refused: the card is not an eID, and it was
  // sent nothing else.
  bool notAnEid = false;
  EidFiles content;

  // What a request that asked for `wanted` gets from this read: its files,
  // the failure when one of its files failed (or none could be read), or
  // nothing when the read stopped before its files (it waits for the next).
  std::optional<CardResult<EidFiles>> forRequest(EidFileSet wanted) const;
};

// Reads the files of a connected card inside one transaction, in the order
// of EidFile; a file's failure has the text kErrorReadFailed (or
// kErrorSelectFailed for the first file's refused SELECT). When the card was
// reset (another program, the system waking), it is reconnected once and
// the files are read again from the start.
FilesRead readConnectedCard(pcsc::ApiCard& card, EidFileSet files);

// Whether a connected card is an eID, without reading anything: the status
// word of the identity file's SELECT (9000 on an eID), sent alone inside a
// transaction (after a reset, reconnected once). Fails as readConnectedCard.
CardResult<unsigned> identitySelectStatus(pcsc::ApiCard& card);

}  // namespace ordivex
