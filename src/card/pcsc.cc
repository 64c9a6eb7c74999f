/*
 * Wraps PC/SC handles in move-only objects and turns the LONG of the calls that can fail into a
 * Result through one table. A Context comes first, a Card is connected through it, and a
 * Transaction is begun on the Card; each exists only after its call succeeded, so its destructor
 * has something to end. A Transaction holds a pointer to its Card, so the Card must stay in place,
 * neither moved nor destroyed, until the Transaction is gone.
 */
#include "card/pcsc.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace ordivex::pcsc {

namespace {

struct KnownResult {
  // The code as the platform's header writes it: a LONG in pcsc-lite, a bare
  // hexadecimal literal in macOS's, where the failures (0x80100001 and up) are
  // unsigned int. The functions return them as the LONG kept here.
  constexpr KnownResult(std::int64_t headerCode, Result r, std::string_view n)
      : code(static_cast<LONG>(headerCode)), result(r), name(n) {}

  // Compared as it is with what the functions return: where LONG has 32 bits, 0x80100001 is kept
  // as the same negative number that the call gives back.
  LONG code;
  Result result;
  std::string_view name;
};

// Searched by code in resultOf and by result in resultName, so a new Result needs a row here to be
// returned and to have a name. Result::other has none and gets the fallback text.
const KnownResult kResults[] = {
    {SCARD_S_SUCCESS, Result::ok, "SCARD_S_SUCCESS"},
    {SCARD_E_NO_SERVICE, Result::noService, "SCARD_E_NO_SERVICE"},
    {SCARD_E_SERVICE_STOPPED, Result::serviceStopped, "SCARD_E_SERVICE_STOPPED"},
    {SCARD_E_NO_READERS_AVAILABLE, Result::noReaders, "SCARD_E_NO_READERS_AVAILABLE"},
    {SCARD_E_UNKNOWN_READER, Result::unknownReader, "SCARD_E_UNKNOWN_READER"},
    {SCARD_E_READER_UNAVAILABLE, Result::readerUnavailable, "SCARD_E_READER_UNAVAILABLE"},
    {SCARD_E_NO_SMARTCARD, Result::noSmartcard, "SCARD_E_NO_SMARTCARD"},
    {SCARD_W_REMOVED_CARD, Result::removedCard, "SCARD_W_REMOVED_CARD"},
    {SCARD_W_RESET_CARD, Result::resetCard, "SCARD_W_RESET_CARD"},
    {SCARD_W_UNPOWERED_CARD, Result::unpoweredCard, "SCARD_W_UNPOWERED_CARD"},
    {SCARD_W_UNRESPONSIVE_CARD, Result::unresponsiveCard, "SCARD_W_UNRESPONSIVE_CARD"},
    {SCARD_E_SHARING_VIOLATION, Result::sharingViolation, "SCARD_E_SHARING_VIOLATION"},
    {SCARD_E_NOT_TRANSACTED, Result::notTransacted, "SCARD_E_NOT_TRANSACTED"},
    {SCARD_E_PROTO_MISMATCH, Result::protoMismatch, "SCARD_E_PROTO_MISMATCH"},
    {SCARD_E_TIMEOUT, Result::timeout, "SCARD_E_TIMEOUT"},
    {SCARD_E_CANCELLED, Result::cancelled, "SCARD_E_CANCELLED"},
    {SCARD_F_COMM_ERROR, Result::commError, "SCARD_F_COMM_ERROR"},
    {SCARD_F_INTERNAL_ERROR, Result::internalError, "SCARD_F_INTERNAL_ERROR"},
    {SCARD_E_INSUFFICIENT_BUFFER, Result::insufficientBuffer, "SCARD_E_INSUFFICIENT_BUFFER"},
    {SCARD_E_INVALID_HANDLE, Result::invalidHandle, "SCARD_E_INVALID_HANDLE"},
    {SCARD_E_INVALID_PARAMETER, Result::invalidParameter, "SCARD_E_INVALID_PARAMETER"},
    {SCARD_E_NO_MEMORY, Result::noMemory, "SCARD_E_NO_MEMORY"},
    // pcsc-lite's value differs from Windows': each header has its own.
    {SCARD_E_UNSUPPORTED_FEATURE, Result::unsupportedFeature, "SCARD_E_UNSUPPORTED_FEATURE"},
};

// 256 data bytes and the status word.
constexpr DWORD kReceiveBufferSize = 258;

}  // namespace

Result resultOf(LONG code) {
  for (const auto& r : kResults) {
    if (r.code == code) return r.result;
  }
  // An unknown code becomes other, not ok, so callers that compare with ok treat it as a failure.
  return Result::other;
}

std::string_view resultName(Result result) {
  for (const auto& r : kResults) {
    if (r.result == result) return r.name;
  }
  return "other PC/SC failure";
}

Expected<Context, Result> Context::establish() {
  SCARDCONTEXT handle = 0;
  const Result r = resultOf(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &handle));
  if (r != Result::ok) return failure(r);
  return Context(handle);
}

// The source gives up owned_, the flag the destructor goes by, so the context is released once.
Context::Context(Context&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), owned_(std::exchange(other.owned_, false)) {}

Context& Context::operator=(Context&& other) noexcept {
  if (this != &other) {
    // The context held so far would leak if it were overwritten; the check above keeps a self-move
    // from releasing the one being kept.
    if (owned_) SCardReleaseContext(handle_);
    handle_ = std::exchange(other.handle_, 0);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

Context::~Context() {
  if (owned_) SCardReleaseContext(handle_);
}

Expected<std::vector<std::string>, Result> Context::listReaders() const {
  DWORD size = 0;
  // Called without a buffer, it only gives the size needed. If a reader is attached before the
  // second call, the names may no longer fit; that call's insufficientBuffer then goes to the
  // caller, and nothing is tried again here.
  Result r = resultOf(SCardListReaders(handle_, nullptr, nullptr, &size));
  if (r != Result::ok) return failure(r);
  std::vector<std::string> readers;
  if (size == 0) return readers;
  // A multi-string: names each ended by a NUL, the list by an empty name.
  std::string names(size, '\0');
  r = resultOf(SCardListReaders(handle_, nullptr, names.data(), &size));
  if (r != Result::ok) return failure(r);
  names.resize(size <= names.size() ? size : names.size());
  std::size_t pos = 0;
  // For readers A and B the buffer is A 0 B 0 0: names end at 1 and 3, and the empty name at 4
  // stops the loop.
  while (pos < names.size()) {
    const std::size_t end = names.find('\0', pos);
    if (end == pos) break;
    // A list without its closing NUL still yields its last name.
    if (end == std::string::npos) {
      readers.push_back(names.substr(pos));
      break;
    }
    readers.push_back(names.substr(pos, end - pos));
    pos = end + 1;
  }
  return readers;
}

Expected<bool, Result> Context::waitForChange(std::vector<ReaderState>& readers,
                                              std::chrono::milliseconds timeout) const {
  // Runs parallel to readers, index for index, and borrows their name pointers, so the names must
  // stay unchanged until the call returns.
  std::vector<SCARD_READERSTATE> states(readers.size());
  for (std::size_t i = 0; i < readers.size(); ++i) {
    states[i] = {};
    states[i].szReader = readers[i].name.c_str();
    states[i].dwCurrentState = readers[i].known;
  }
  // A finite wait is capped below INFINITE, so a long one is neither cut to its low 32 bits nor
  // taken as endless: 90 days, 7,776,000,000 ms, becomes 2,147,483,647 ms, about 24.8 days. A
  // negative time-out becomes 0 and only looks.
  const DWORD ms = timeout == kNoTimeout
                       ? INFINITE
                       : static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(
                             timeout.count(), 0, 0x7FFFFFFF));
  const Result r =
      resultOf(SCardGetStatusChange(handle_, ms, states.data(), static_cast<DWORD>(states.size())));
  // On a time-out, seen and atr keep what an earlier look left in them.
  if (r == Result::timeout) return false;
  if (r != Result::ok) return failure(r);
  for (std::size_t i = 0; i < readers.size(); ++i) {
    // The changed flag reports an event and is no part of the state, so it is dropped to make seen
    // fit for use as the next known. That copy is the caller's to make: known is not touched here,
    // and with an old value the next wait returns at once.
    readers[i].seen = states[i].dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
    const std::size_t atrSize = std::min<std::size_t>(states[i].cbAtr, sizeof states[i].rgbAtr);
    // Assigned by length, since an answer to reset may contain zero bytes.
    readers[i].atr.assign(reinterpret_cast<const char*>(states[i].rgbAtr), atrSize);
  }
  return true;
}

void Context::cancel() const { SCardCancel(handle_); }

Expected<Card, Result> Card::connect(const Context& context, const std::string& reader) {
  SCARDHANDLE handle = 0;
  DWORD protocol = 0;
  const Result r =
      resultOf(SCardConnect(context.handle_, reader.c_str(), SCARD_SHARE_SHARED,
                            SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &handle, &protocol));
  if (r != Result::ok) return failure(r);
  return Card(handle, protocol);
}

Card::Card(Card&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)),
      protocol_(other.protocol_),
      owned_(std::exchange(other.owned_, false)) {}

Card& Card::operator=(Card&& other) noexcept {
  if (this != &other) {
    if (owned_) SCardDisconnect(handle_, SCARD_LEAVE_CARD);
    handle_ = std::exchange(other.handle_, 0);
    protocol_ = other.protocol_;
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

Card::~Card() {
  if (owned_) SCardDisconnect(handle_, SCARD_LEAVE_CARD);
}

Expected<std::string, Result> Card::transmit(std::string_view command) const {
  std::string response(kReceiveBufferSize, '\0');
  // Goes in as the room in the buffer and comes back as the count of bytes received.
  DWORD received = kReceiveBufferSize;
  const Result r = resultOf(SCardTransmit(
      handle_, protocol_ == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1,
      reinterpret_cast<const BYTE*>(command.data()), static_cast<DWORD>(command.size()), nullptr,
      reinterpret_cast<BYTE*>(response.data()), &received));
  // This covers the transport only: a refusal by the card, such as 6982, is still ok here and
  // reaches the caller as the response's last two bytes.
  if (r != Result::ok) return failure(r);
  response.resize(received <= kReceiveBufferSize ? received : 0);
  return response;
}

Expected<std::string, Result> Card::control(DWORD code, std::string_view input) const {
  std::string answer(kReceiveBufferSize, '\0');
  // Output only, unlike in transmit: the room is passed as an argument of its own.
  DWORD received = 0;
  const Result r =
      resultOf(SCardControl(handle_, code, input.data(), static_cast<DWORD>(input.size()),
                            answer.data(), kReceiveBufferSize, &received));
  if (r != Result::ok) return failure(r);
  answer.resize(received <= kReceiveBufferSize ? received : 0);
  return answer;
}

Expected<void, Result> Card::reconnect() {
  DWORD protocol = 0;
  const Result r =
      resultOf(SCardReconnect(handle_, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                              SCARD_LEAVE_CARD, &protocol));
  if (r != Result::ok) return failure(r);
  // The card may come back with the other protocol, and transmit picks its protocol header by this
  // value. After a failure the old value and the handle stay, and the destructor still
  // disconnects.
  protocol_ = protocol;
  return {};
}

Expected<Transaction, Result> Transaction::begin(const Card& card) {
  // Waits while another connection holds a transaction on the card.
  const Result r = resultOf(SCardBeginTransaction(card.handle_));
  if (r != Result::ok) return failure(r);
  return Transaction(card);
}

// The emptied source has no card, so the transaction is ended once.
Transaction::Transaction(Transaction&& other) noexcept
    : card_(std::exchange(other.card_, nullptr)) {}

Transaction::~Transaction() {
  // The handle is read from the Card now, not at the start; a Card moved in the meantime would
  // give 0 here.
  if (card_ != nullptr) SCardEndTransaction(card_->handle_, SCARD_LEAVE_CARD);
}

}  // namespace ordivex::pcsc
