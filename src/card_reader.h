// Reading a Belgian eID through PC/SC: one file at a time over a card
// channel, and one whole card read with a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "eid_data.h"

namespace ordivex {

// The wait between two passes over the readers.
inline constexpr std::chrono::milliseconds kPassWait{300};

// Most READ BINARY commands per file, repeats after 6CXX not counted.
inline constexpr int kMaxReadsPerFile = 16;

// File identifiers in DF01 under the master file.
inline constexpr std::uint16_t kIdentityFile = 0x4031;
inline constexpr std::uint16_t kAddressFile = 0x4033;

// The failures of readEidOnce, shown to users as they are.
inline constexpr std::string_view kErrorNoPcsc = "PC/SC indisponible (pcscd non démarré ?)";
inline constexpr std::string_view kErrorReadFailed = "lecture de la carte impossible";
inline constexpr std::string_view kErrorNoCard = "aucune carte lue (lecteur/carte absent ?)";
// The failure of readCardFile when the file cannot be selected.
inline constexpr std::string_view kErrorSelectFailed = "SELECT échoué";

// The answer to one command APDU: on success the response holds the data
// bytes followed by SW1 SW2; on failure the error names the transmission
// failure.
struct TransmitResult {
  bool ok = false;
  std::string response;
  std::string error;
};

// A connected card that exchanges command APDUs.
class CardChannel {
 public:
  virtual ~CardChannel() = default;
  virtual TransmitResult transmit(std::string_view command) = 0;
};

struct CardFileResult {
  bool ok = false;
  std::string content;  // the file's bytes, possibly empty
  std::string error;    // a transmission failure or kErrorSelectFailed
};

// Selects the file by its path 3F00 DF01 <fileId> and reads it with READ
// BINARY, 256 bytes at a time and at most kMaxReadsPerFile times, repeating
// a read with the length a 6CXX answer asks for. A READ BINARY answered with
// an error status ends the file there; only a transmission failure or a
// refused SELECT fails the read.
CardFileResult readCardFile(CardChannel& card, std::uint16_t fileId);

struct CardReadResult {
  bool ok = false;
  EidData eid;        // when ok
  std::string error;  // one of kErrorNoPcsc, kErrorReadFailed, kErrorNoCard
};

// One complete card read. Looks over the attached readers, waiting
// `passWait` between two passes, until one gives a card connection; then
// reads the identity and address files of that card alone inside a PC/SC
// transaction and decodes them. The first pass is always made; the deadline,
// `allowed` from the call on a steady clock, is tested only between passes.
// Blocks until done. The service always waits kPassWait; tests may not.
CardReadResult readEidOnce(std::chrono::milliseconds allowed,
                           std::chrono::milliseconds passWait = kPassWait);

}  // namespace ordivex
