// Reading a Belgian eID through PC/SC: one file at a time over a card
// channel, and one whole card read with a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/messages.h"
#include "card/eid_data.h"
#include "card/eid_files.h"

namespace ordivex {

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

// One complete card read on a card thread of its own (see CardService, which
// the service keeps for all its requests): waits up to `allowed` for an eID
// in any reader, passes over cards that are not one, and reads and decodes
// the identity and address files inside a PC/SC transaction. A failure's
// text is kErrorNoPcsc, kErrorReadFailed or kErrorNoCard. `passWait` is the
// longest wait between two passes over the readers.
CardResult<EidData> readEidOnce(std::chrono::milliseconds allowed,
                                std::chrono::milliseconds passWait = kPassWait);

// The same for a set of files, read as the card holds them, in one card
// session and one transaction.
CardResult<EidFiles> readEidFilesOnce(EidFileSet files, std::chrono::milliseconds allowed,
                                      std::chrono::milliseconds passWait = kPassWait);

}  // namespace ordivex
