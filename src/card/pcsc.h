// A thin RAII layer over the PC/SC interface, used by the card reader only.
//
// Each object comes from a factory that returns it or the PC/SC result of the
// failed call; the object ends what it began (context released, card
// disconnected with the card left in the reader, transaction ended) when it
// goes.
#pragma once

#ifdef __APPLE__
#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>
// Older macOS headers do not define it; the value is the one of Windows and
// pcsc-lite.
#ifndef SCARD_E_NO_READERS_AVAILABLE
#define SCARD_E_NO_READERS_AVAILABLE 0x8010002E
#endif
#elif defined(_WIN32)
// winscard.h needs windows.h, and winsock2.h must come before windows.h
// wherever both are used.
#include <winsock2.h>
// After winsock2.h:
#include <windows.h>
// After windows.h:
#include <winscard.h>
#else
#include <winscard.h>
#endif

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace ordivex::pcsc {

// PC/SC return codes as values. Codes not listed become `other`.
enum class Result {
  ok,
  noService,
  serviceStopped,
  noReaders,
  unknownReader,
  readerUnavailable,
  noSmartcard,
  removedCard,
  resetCard,
  unpoweredCard,
  unresponsiveCard,
  sharingViolation,
  notTransacted,
  protoMismatch,
  timeout,
  cancelled,
  commError,
  internalError,
  insufficientBuffer,
  invalidHandle,
  invalidParameter,
  noMemory,
  unsupportedFeature,
  other,
};

Result resultOf(LONG code);

// The PC/SC name of the result, such as "SCARD_W_REMOVED_CARD".
std::string_view resultName(Result result);

inline Unexpected<Result> failure(Result result) { return {result}; }

// What PC/SC says of one reader: the state flags (SCARD_STATE_*) and the
// card's answer to reset. `known` is the state this side last saw, `seen` the
// one the last look found; pcsc-lite counts card insertions and removals in
// the high 16 bits of the state.
struct ReaderState {
  std::string name;
  DWORD known = SCARD_STATE_UNAWARE;
  DWORD seen = 0;
  std::string atr;

  bool cardPresent() const { return (seen & SCARD_STATE_PRESENT) != 0; }
};

// The control code of a reader function (SCARD_CTL_CODE): Windows builds
// it as a device I/O control of the smart-card device class, pcsc-lite and
// macOS add the function to 0x42000000.
constexpr DWORD controlCode(DWORD function) {
#if defined(_WIN32)
  return (0x31u << 16) | (function << 2);
#else
  return 0x42000000u + function;
#endif
}

// A change wait's time-out that never passes (INFINITE).
inline constexpr std::chrono::milliseconds kNoTimeout = std::chrono::milliseconds::max();

// A system-scope context, released when it goes.
class Context {
 public:
  static Expected<Context, Result> establish();

  Context(Context&& other) noexcept;
  Context& operator=(Context&& other) noexcept;
  ~Context();

  // The names of the attached readers in the order given.
  Expected<std::vector<std::string>, Result> listReaders() const;

  // Waits until the state of one of the readers differs from its `known`
  // state, or the time-out passes (false; zero only looks; kNoTimeout
  // waits for as long as it takes), and fills in
  // `seen` and `atr` of each. A reader that went away is seen as
  // SCARD_STATE_UNAVAILABLE or SCARD_STATE_UNKNOWN.
  Expected<bool, Result> waitForChange(std::vector<ReaderState>& readers,
                                       std::chrono::milliseconds timeout) const;

  // Ends a waitForChange in progress on this context early (it then fails
  // with Result::cancelled). The one call made from another thread than the
  // context's own; one made while no wait is in progress is lost.
  void cancel() const;

 private:
  friend class Card;
  explicit Context(SCARDCONTEXT handle) : handle_(handle), owned_(true) {}
  SCARDCONTEXT handle_ = 0;
  bool owned_ = false;
};

// A shared connection to the card in one reader (T=0 or T=1), disconnected
// with the card left in the reader when it goes.
class Card {
 public:
  static Expected<Card, Result> connect(const Context& context, const std::string& reader);

  Card(Card&& other) noexcept;
  Card& operator=(Card&& other) noexcept;
  ~Card();

  // Sends one command APDU; the response holds the data and the status
  // bytes, as many as the card sent.
  Expected<std::string, Result> transmit(std::string_view command) const;

  // Connects again to the same card, shared, T=0 or T=1, leaving the card as
  // it is: after another program (or the system, on waking) reset it.
  Expected<void, Result> reconnect();

  // Sends a control command to the reader (SCardControl): the reader's
  // answer, as long as a response APDU may be.
  Expected<std::string, Result> control(DWORD code, std::string_view input) const;

 private:
  friend class Transaction;
  Card(SCARDHANDLE handle, DWORD protocol) : handle_(handle), protocol_(protocol), owned_(true) {}
  SCARDHANDLE handle_ = 0;
  DWORD protocol_ = 0;
  bool owned_ = false;
};

// Exclusive use of a connected card, so that no other connection on the
// workstation sends commands in between; ended with the card left as it is.
class Transaction {
 public:
  static Expected<Transaction, Result> begin(const Card& card);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

 private:
  explicit Transaction(const Card& card) : card_(&card) {}
  const Card* card_ = nullptr;
};

}  // namespace ordivex::pcsc
