// A thin RAII layer over the PC/SC interface, used by the card reader only.
//
// The platform's PC/SC header comes in through ORDIVEX_PCSC_HEADERS, which
// the build defines for the service's own sources alone: nothing outside the
// card reading code includes this file.
#pragma once

#include ORDIVEX_PCSC_HEADERS

#include <string>
#include <string_view>
#include <vector>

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
  other,
};

Result resultOf(LONG code);

// The PC/SC name of the result, such as "SCARD_W_REMOVED_CARD".
std::string_view resultName(Result result);

// A system-scope context, released when it goes.
class Context {
 public:
  Context();
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  Result result() const { return result_; }
  bool ok() const { return result_ == Result::ok; }

  // The names of the attached readers in the order given; empty when they
  // cannot be listed.
  std::vector<std::string> listReaders() const;

 private:
  friend class Card;
  SCARDCONTEXT handle_ = 0;
  Result result_;
};

// A shared connection to the card in one reader (T=0 or T=1), disconnected
// with the card left in the reader when it goes.
class Card {
 public:
  Card(const Context& context, const std::string& reader);
  ~Card();
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

  bool connected() const { return result_ == Result::ok; }

  // Sends one command APDU; on success the response holds the data and the
  // two status bytes.
  Result transmit(std::string_view command, std::string& response) const;

 private:
  friend class Transaction;
  SCARDHANDLE handle_ = 0;
  DWORD protocol_ = 0;
  Result result_;
};

// Exclusive use of a connected card, so that no other connection on the
// workstation sends commands in between; ended with the card left as it is.
class Transaction {
 public:
  explicit Transaction(const Card& card);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool begun() const { return result_ == Result::ok; }

 private:
  const Card& card_;
  Result result_;
};

}  // namespace ordivex::pcsc
