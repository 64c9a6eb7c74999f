// Reading a Belgian eID through PC/SC: one file at a time over a card
// channel, and one whole card read with a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "eid_data.h"
#include "expected.h"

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

// Selects the file by its path 3F00 DF01 <fileId> and reads it with READ
// BINARY, 256 bytes at a time and at most kMaxReadsPerFile times, repeating
// a read with the length a 6CXX answer asks for. A READ BINARY answered with
// an error status ends the file there; only a transmission failure or a
// refused SELECT (kErrorSelectFailed) fails the read. The content may be
// empty.
CardResult<std::string> readCardFile(CardChannel& card, std::uint16_t fileId);

// One complete card read. Looks over the attached readers, waiting
// `passWait` between two passes, until one gives a card connection; then
// reads the identity and address files of that card alone inside a PC/SC
// transaction and decodes them. The first pass is always made; the deadline,
// `allowed` from the call on a steady clock, is tested only between passes.
// Blocks until done. A failure's text is kErrorNoPcsc, kErrorReadFailed or
// kErrorNoCard. The service always waits kPassWait; tests may not.
CardResult<EidData> readEidOnce(std::chrono::milliseconds allowed,
                                std::chrono::milliseconds passWait = kPassWait);

}  // namespace ordivex
