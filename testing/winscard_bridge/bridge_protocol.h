// The wire format between the test-only winscard.dll (a Windows program's
// PC/SC calls, under Wine) and winscard_bridge_server (a Linux program that
// makes each call against pcscd). Header-only, shared by both sides.
//
// Transport: TCP on 127.0.0.1, the port in ORDIVEX_WINSCARD_PORT. Each
// Windows thread that calls PC/SC has one connection of its own, so that a
// blocking SCardGetStatusChange on one thread does not hold up SCardCancel on
// another; the server serves each connection on a thread of its own. On a
// connection, the client sends one request and reads its one reply, in turn.
//
// A frame, in both directions: u32 length of the body, then the body, at
// most kMaxBody bytes. A request body is a u8 opcode and the opcode's fields;
// a reply body is the u32 PC/SC result code and, only when that code is
// SCARD_S_SUCCESS, the reply fields below.
//
// Fields: u8, u32 and u64 little-endian; `bytes` is a u32 count and that
// many bytes; `text` is bytes of UTF-8 without a terminating NUL; `names` is
// bytes holding names each ended by a NUL, and one more NUL at the end (a
// PC/SC multi-string). Handles are pcsc-lite's, carried as u64. Every
// number is the Windows value: the server translates the few that pcsc-lite
// writes otherwise (card states, the raw protocol).
//
//   opcode               request fields                      reply fields
//   1 EstablishContext   u32 scope                           u64 context
//   2 ReleaseContext     u64 context                         -
//   3 IsValidContext     u64 context                         -
//   4 ListReaders        u64 context, u8 has groups,         names readers
//                        names groups
//   5 Connect            u64 context, text reader,           u64 card, u32 protocol
//                        u32 share mode, u32 protocols
//   6 Reconnect          u64 card, u32 share mode,           u32 protocol
//                        u32 protocols, u32 initialization
//   7 Disconnect         u64 card, u32 disposition           -
//   8 BeginTransaction   u64 card                            -
//   9 EndTransaction     u64 card, u32 disposition           -
//  10 Transmit           u64 card, u32 protocol,             bytes response
//                        bytes command, u32 receive size
//  11 GetStatusChange    u64 context, u32 timeout, u32 n,    u32 n, n x (u32 event
//                        n x (text reader, u32 state)        state, bytes ATR)
//  12 Cancel             u64 context                         -
//  13 Status             u64 card                            names readers, u32 state,
//                                                            u32 protocol, bytes ATR
//
// A malformed frame ends the connection; the client then answers the call
// with SCARD_F_COMM_ERROR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace winscard_bridge {

constexpr std::uint32_t kMaxBody = 1 << 20;

enum class Op : std::uint8_t {
  establishContext = 1,
  releaseContext,
  isValidContext,
  listReaders,
  connect,
  reconnect,
  disconnect,
  beginTransaction,
  endTransaction,
  transmit,
  getStatusChange,
  cancel,
  status,
  control,
};

constexpr std::uint32_t kLastOp = static_cast<std::uint32_t>(Op::control);

// Builds a frame body field by field.
class Writer {
 public:
  Writer& u8(std::uint8_t v) {
    body_.push_back(static_cast<char>(v));
    return *this;
  }
  Writer& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) body_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return *this;
  }
  Writer& u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) body_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return *this;
  }
  Writer& bytes(std::string_view v) {
    u32(static_cast<std::uint32_t>(v.size()));
    body_.append(v);
    return *this;
  }

  const std::string& body() const { return body_; }

  // The body behind its length: what goes on the wire.
  std::string frame() const {
    Writer length;
    length.u32(static_cast<std::uint32_t>(body_.size()));
    return length.body_ + body_;
  }

 private:
  std::string body_;
};

// Reads a frame body field by field. A read past the end fails, and so does
// every read after it: check ok() (or finish()) once at the end.
class Reader {
 public:
  explicit Reader(std::string_view body) : rest_(body) {}

  std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
  std::uint64_t u64() { return take(8); }
  std::string_view bytes() {
    const std::uint32_t n = u32();
    if (!ok_ || n > rest_.size()) {
      ok_ = false;
      return {};
    }
    const std::string_view v = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return v;
  }

  bool ok() const { return ok_; }
  // True when every field was there and nothing is left over.
  bool finish() const { return ok_ && rest_.empty(); }

 private:
  std::uint64_t take(std::size_t n) {
    if (!ok_ || rest_.size() < n) {
      ok_ = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(rest_[i])) << (8 * i);
    }
    rest_.remove_prefix(n);
    return v;
  }

  std::string_view rest_;
  bool ok_ = true;
};

// The body length announced by a frame's first four bytes, or nothing when
// it exceeds kMaxBody.
inline std::optional<std::uint32_t> bodyLength(const unsigned char header[4]) {
  const std::uint32_t n =
      static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
      static_cast<std::uint32_t>(header[2]) << 16 | static_cast<std::uint32_t>(header[3]) << 24;
  if (n > kMaxBody) return std::nullopt;
  return n;
}

// True for a multi-string as the protocol carries it: names each ended by a
// NUL and one more NUL at the end (a lone NUL is the empty list).
inline bool isMultiString(std::string_view names) {
  return !names.empty() && names.back() == '\0' &&
         (names.size() == 1 || names[names.size() - 2] == '\0');
}

}  // namespace winscard_bridge
