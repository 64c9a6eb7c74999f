// Reading the files of a Belgian eID through PC/SC: one file at a time over
// a card channel, and the files of a connected card in one transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "card/card_failure.h"
#include "card/eid_data.h"
#include "card/eid_files.h"

namespace ordivex {

namespace pcsc {
class ApiCard;
}

// The status word of an answer, SW1 SW2; 0000 when it is shorter than two
// bytes.
unsigned statusWord(std::string_view response);

// "SELECT 6A82": a command's name and the status word it was answered.
std::string statusDetail(std::string_view command, unsigned sw);

// A connected card that exchanges command APDUs. A transmission answers the
// data bytes followed by SW1 SW2, or fails.
class CardChannel {
 public:
  virtual ~CardChannel() = default;
  virtual CardResult<std::string> transmit(std::string_view command) = 0;
  // A control command to the reader (SCardControl), for a channel that has
  // a reader behind it; the others fail.
  virtual CardResult<std::string> control(std::uint32_t code, std::string_view input);
};

// Selects the file by its path from the master file and reads it with READ
// BINARY, 256 bytes at a time and at most place.maxReads times, repeating a
// read with the length a 6CXX answer asks for. Fails on a transmission
// failure, on a reply without a whole status word, on a refused SELECT
// (selectRefused) and on an error status to the first READ BINARY other
// than 6B00 (offset beyond the end: the file is empty). A later error status
// ends the file there. A file longer than place.maxReads blocks fails too
// (one more READ BINARY that still gives data tells it), never cut short.
// The content may be empty.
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
// of EidFile; a file's failure is readFailed (or selectRefused for the
// first file's refused SELECT). When the card was reset (another program,
// the system waking), it is reconnected once and the files are read again
// from the start.
FilesRead readConnectedCard(pcsc::ApiCard& card, EidFileSet files);

// Whether a connected card is an eID, without reading anything: the status
// word of the identity file's SELECT (9000 on an eID), sent alone inside a
// transaction (after a reset, reconnected once). Fails as readConnectedCard.
CardResult<unsigned> identitySelectStatus(pcsc::ApiCard& card);

}  // namespace ordivex
