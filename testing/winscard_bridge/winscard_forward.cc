// A test-only winscard.dll for Windows programs under Wine, whose own
// winscard.dll cannot reach a card. Each PC/SC call goes over loopback TCP
// to winscard_bridge_server, which makes it against pcscd (the protocol is
// in bridge_protocol.h). Loaded instead of Wine's with
// WINEDLLOVERRIDES=winscard=n,b from the program's folder; the server's port
// is in ORDIVEX_WINSCARD_PORT. Without the variable, or when the server
// cannot be reached, the calls answer SCARD_E_NO_SERVICE, as Windows does
// when its smart-card service is not running; a connection lost in the
// middle of a call answers SCARD_F_COMM_ERROR.
//
// Strings: the A functions take the ANSI code page, the W functions UTF-16;
// the wire carries UTF-8. Buffers follow PC/SC: a null buffer asks for the
// length, SCARD_AUTOALLOCATE hands out memory freed with SCardFreeMemory,
// a short buffer gets SCARD_E_INSUFFICIENT_BUFFER and the length needed.

// This file defines the PCI structures that winscard.h declares as imported.
#define WINSCARDDATA

// winsock2.h first: windows.h would otherwise bring in the old winsock.h.
#include <winsock2.h>

#include <windows.h>
#include <winscard.h>
#include <ws2tcpip.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_protocol.h"

using winscard_bridge::Op;
using winscard_bridge::Reader;
using winscard_bridge::Writer;

extern "C" {
// A program's SCARD_PCI_T0, SCARD_PCI_T1 and SCARD_PCI_RAW refer to these by name, so names and C
// linkage must match winscard.h. SCardTransmit puts their dwProtocol on the wire in Windows'
// values, and the server turns it into pcsc-lite's.
const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};
}

namespace {

// The calling thread's connection to the server.
class Connection {
 public:
  // Runs when the owning thread ends, as the object is thread_local. The server then reads end of
  // stream and ends the thread that served this connection.
  ~Connection() { close(); }

  // Sends a request and reads its reply body. On failure, the result code to
  // answer with.
  bool call(const Writer& request, std::string& reply, LONG& failure) {
    // Connects on the thread's first call, and again on the next call after a failed attempt or a
    // lost connection, so a server started later is still found.
    if (socket_ == INVALID_SOCKET && !open()) {
      failure = SCARD_E_NO_SERVICE;
      return false;
    }
    unsigned char header[4];
    const std::string frame = request.frame();
    // Replies carry no identifier: the next frame on the socket is taken as the answer to this
    // request. After a partial exchange the position in the stream is unknown, so the connection
    // is dropped instead of reused.
    if (!sendAll(frame) || !receiveAll(reinterpret_cast<char*>(header), sizeof header)) {
      return lost(failure);
    }
    const auto length = winscard_bridge::bodyLength(header);
    // A reply begins with the 32-bit result code, so a body under 4 bytes cannot be one. forward
    // reads that code relying on this check.
    if (!length || *length < 4) return lost(failure);
    reply.assign(*length, '\0');
    if (!receiveAll(reply.data(), reply.size())) return lost(failure);
    return true;
  }

 private:
  bool open() {
    // Winsock is started once for the process, whichever thread comes first. A failure is
    // remembered and makes later attempts to open fail too.
    static std::once_flag started;
    static bool winsock = false;
    std::call_once(started, [] {
      WSADATA data;
      winsock = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    char port[16];
    const DWORD n = GetEnvironmentVariableA("ORDIVEX_WINSCARD_PORT", port, sizeof port);
    // The function returns 0 for an unset variable, the length without the NUL when the value
    // fits, and the size needed when it does not. So 5 is a good result for a five-digit port,
    // while 16 or more means port was not filled.
    if (!winsock || n == 0 || n >= sizeof port) return false;
    char* end = nullptr;
    const unsigned long number = std::strtoul(port, &end, 10);
    // Rejects trailing characters, as in "80a", and port 0, which a server can ask for but a
    // client cannot connect to. The caller sees the same SCARD_E_NO_SERVICE as for an unset
    // variable.
    if (*end != '\0' || number == 0 || number > 65535) return false;

    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket_ == INVALID_SOCKET) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(number));
    // close() also resets socket_, without which the next call would take the unconnected socket
    // for an open connection.
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close();
      return false;
    }
    // A request is a small frame followed by a wait for its reply; without this option TCP may
    // hold such data back to gather more.
    const BOOL one = TRUE;
    setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return true;
  }

  // Returns false so that call can leave with it in one statement. The socket is closed first,
  // which makes the next call open a new one.
  bool lost(LONG& failure) {
    close();
    failure = SCARD_F_COMM_ERROR;
    return false;
  }

  // May be called repeatedly: lost closes the socket and the destructor then finds nothing left to
  // do.
  void close() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }

  bool sendAll(const std::string& data) {
    std::size_t done = 0;
    // send may take part of the data, so the loop goes on from what was accepted.
    while (done < data.size()) {
      const int n = ::send(socket_, data.data() + done, static_cast<int>(data.size() - done), 0);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool receiveAll(char* p, std::size_t size) {
    while (size > 0) {
      const int n = ::recv(socket_, p, static_cast<int>(size), 0);
      // 0 means the server closed the connection, which it does without a reply when it finds a
      // request malformed. The caller then gets SCARD_F_COMM_ERROR.
      if (n <= 0) return false;
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  SOCKET socket_ = INVALID_SOCKET;
};

// One connection per thread needs no lock, and a thread blocked in SCardGetStatusChange does not
// hold up the others. Contexts and card handles are not tied to a connection: the server's threads
// share one process, so a handle obtained on one thread works on another.
thread_local Connection t_connection;

// Makes a call; on success `reply` is positioned after the result code.
LONG forward(const Writer& request, std::string& body, std::optional<Reader>& reply) {
  // The caller supplies body because the fields read from reply may refer to its bytes; it must
  // outlive reply and any view taken from it. When the transport fails reply stays empty, so
  // callers touch it only after SCARD_S_SUCCESS.
  LONG failure = SCARD_S_SUCCESS;
  if (!t_connection.call(request, body, failure)) return failure;
  reply.emplace(body);
  return static_cast<LONG>(reply->u32());
}

// The operation comes first in a request, since the server reads it to know which fields follow.
// The caller appends those in the server's reading order.
Writer request(Op op) {
  Writer w;
  w.u8(static_cast<std::uint8_t>(op));
  return w;
}

// A call whose reply has no fields.
LONG simple(const Writer& w) {
  std::string body;
  std::optional<Reader> reply;
  const LONG rv = forward(w, body, reply);
  // The end of the reply is checked on success only: for an error the server sends the code alone
  // and the code is what matters.
  if (rv == SCARD_S_SUCCESS && !reply->finish()) return SCARD_F_COMM_ERROR;
  return rv;
}

// The length is passed explicitly, so NULs inside a multi-string are converted like other
// characters and no terminator is added. Empty input returns early because the Windows function
// treats length 0 as an error. A failed conversion gives an empty string.
std::wstring widen(std::string_view s, UINT codePage) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(codePage, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(codePage, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Mirrors widen. The last two arguments must be null for UTF-8. With the ANSI code page, a
// character it lacks is replaced by a substitute.
std::string narrow(std::wstring_view w, UINT codePage) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(codePage, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(codePage, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
  }
  return s;
}

// The wire's UTF-8 from the caller's strings, and back.
std::string toWire(std::string_view s) { return narrow(widen(s, CP_ACP), CP_UTF8); }
std::string toWire(std::wstring_view s) { return narrow(s, CP_UTF8); }
// Goes through UTF-16, as Windows converts between two byte encodings only that way. The overloads
// differ in the string type, which lets the templates below serve both the A and the W functions.
void fromWire(std::string_view s, std::string& out) { out = narrow(widen(s, CP_UTF8), CP_ACP); }
void fromWire(std::string_view s, std::wstring& out) { out = widen(s, CP_UTF8); }

// The length of a caller's multi-string with its final NUL.
template <class Char>
std::size_t multiStringLength(const Char* names) {
  // Stops at a NUL that follows another NUL, or at a NUL in first place. For A, NUL, NUL it stops
  // at index 2 and returns 3; an empty list returns 1 after reading a single character.
  std::size_t i = 0;
  while (names[i] != 0 || (i > 0 && names[i - 1] != 0)) ++i;
  return i == 0 ? 1 : i + 1;
}

// Hands `data` to the caller as PC/SC does (see the top of the file).
template <class Element>
LONG deliver(const std::basic_string<Element>& data, Element* out, LPDWORD length) {
  if (length == nullptr) return SCARD_E_INVALID_PARAMETER;
  // Lengths count elements, not bytes: the wide form of A, NUL, NUL reports 3 although 6 bytes are
  // copied.
  const auto n = static_cast<DWORD>(data.size());
  // Tested before the size comparison below, where this value, the largest DWORD, would pass for a
  // huge buffer. In this mode out is in truth the address of the caller's pointer.
  if (*length == SCARD_AUTOALLOCATE) {
    if (out == nullptr) return SCARD_E_INVALID_PARAMETER;
    // Must come from the process heap, where SCardFreeMemory returns it. The extra byte keeps the
    // request above zero for empty data.
    void* memory = HeapAlloc(GetProcessHeap(), 0, data.size() * sizeof(Element) + 1);
    if (memory == nullptr) return SCARD_E_NO_MEMORY;
    std::memcpy(memory, data.data(), data.size() * sizeof(Element));
    *reinterpret_cast<Element**>(out) = static_cast<Element*>(memory);
    *length = n;
    return SCARD_S_SUCCESS;
  }
  if (out == nullptr) {
    *length = n;
    return SCARD_S_SUCCESS;
  }
  // The needed length is stored along with the error, so the caller can allocate and ask again;
  // nothing is copied.
  if (*length < n) {
    *length = n;
    return SCARD_E_INSUFFICIENT_BUFFER;
  }
  std::memcpy(out, data.data(), data.size() * sizeof(Element));
  *length = n;
  return SCARD_S_SUCCESS;
}

template <class Char>
LONG listReaders(SCARDCONTEXT context, const Char* groups, Char* readers, LPDWORD length) {
  Writer w = request(Op::listReaders);
  // The flag tells a null groups pointer from an empty list. The bytes field is written in both
  // cases because the server reads it regardless of the flag.
  w.u64(context).u8(groups != nullptr ? 1 : 0);
  w.bytes(groups != nullptr
              ? toWire(std::basic_string_view<Char>(groups, multiStringLength(groups)))
              : std::string());
  std::string body;
  std::optional<Reader> reply;
  const LONG rv = forward(w, body, reply);
  if (rv != SCARD_S_SUCCESS) return rv;
  const std::string_view names = reply->bytes();
  if (!reply->finish() || !winscard_bridge::isMultiString(names)) return SCARD_F_COMM_ERROR;
  std::basic_string<Char> converted;
  fromWire(names, converted);
  // Nothing is kept between calls: asking for the length and then for the names makes two round
  // trips. If a reader is added in between, the second call answers SCARD_E_INSUFFICIENT_BUFFER
  // with the new length.
  return deliver(converted, readers, length);
}

template <class Char>
LONG connect(SCARDCONTEXT context, const Char* reader, DWORD share, DWORD protocols,
             LPSCARDHANDLE card, LPDWORD active) {
  if (reader == nullptr || card == nullptr) return SCARD_E_INVALID_PARAMETER;
  Writer w = request(Op::connect);
  // The name goes without its NUL, as the server refuses one that contains a NUL. The protocols
  // stay in Windows' values and are translated at the other end.
  w.u64(context).bytes(toWire(std::basic_string_view<Char>(reader))).u32(share).u32(protocols);
  std::string body;
  std::optional<Reader> reply;
  const LONG rv = forward(w, body, reply);
  if (rv != SCARD_S_SUCCESS) return rv;
  const std::uint64_t handle = reply->u64();
  const std::uint32_t protocol = reply->u32();
  // The caller's variables are written after the whole reply has proved well formed, so an error
  // leaves them as they were.
  if (!reply->finish()) return SCARD_F_COMM_ERROR;
  *card = static_cast<SCARDHANDLE>(handle);
  if (active != nullptr) *active = protocol;
  return SCARD_S_SUCCESS;
}

template <class State>
LONG getStatusChange(SCARDCONTEXT context, DWORD timeout, State* states, DWORD count) {
  if (count > 0 && states == nullptr) return SCARD_E_INVALID_PARAMETER;
  Writer w = request(Op::getStatusChange);
  // The server accepts at most 64 states; with more it closes the connection and the call answers
  // SCARD_F_COMM_ERROR. The reply arrives when the server's own wait ends, so this thread blocks
  // for up to timeout.
  w.u64(context).u32(timeout).u32(count);
  for (DWORD i = 0; i < count; ++i) {
    // Nothing has been sent at this point, so leaving halfway through building the request does
    // not disturb the connection.
    if (states[i].szReader == nullptr) return SCARD_E_INVALID_PARAMETER;
    w.bytes(toWire(std::basic_string_view(states[i].szReader))).u32(states[i].dwCurrentState);
  }
  std::string body;
  std::optional<Reader> reply;
  const LONG rv = forward(w, body, reply);
  // A timeout leaves here too, so dwEventState keeps the value the caller had in it.
  if (rv != SCARD_S_SUCCESS) return rv;
  if (reply->u32() != count) return SCARD_F_COMM_ERROR;
  // Gathers the results first, so that a reply cut short is refused before the caller's array is
  // touched. The views refer to body, which lives until the function returns.
  std::vector<std::pair<std::uint32_t, std::string_view>> results;
  for (DWORD i = 0; i < count; ++i) {
    const std::uint32_t event = reply->u32();
    const std::string_view atr = reply->bytes();
    results.emplace_back(event, atr);
  }
  if (!reply->finish()) return SCARD_F_COMM_ERROR;
  for (DWORD i = 0; i < count; ++i) {
    const auto& [event, atr] = results[i];
    // Bounds the copy into the fixed array of the caller's structure.
    if (atr.size() > sizeof states[i].rgbAtr) return SCARD_F_COMM_ERROR;
    states[i].dwEventState = event;
    states[i].cbAtr = static_cast<DWORD>(atr.size());
    std::memcpy(states[i].rgbAtr, atr.data(), atr.size());
  }
  return SCARD_S_SUCCESS;
}

template <class Char>
LONG status(SCARDHANDLE card, Char* readers, LPDWORD readersLength, LPDWORD state, LPDWORD protocol,
            LPBYTE atr, LPDWORD atrLength) {
  Writer w = request(Op::status);
  w.u64(card);
  std::string body;
  std::optional<Reader> reply;
  LONG rv = forward(w, body, reply);
  if (rv != SCARD_S_SUCCESS) return rv;
  const std::string_view names = reply->bytes();
  const std::uint32_t cardState = reply->u32();
  const std::uint32_t cardProtocol = reply->u32();
  const std::string_view cardAtr = reply->bytes();
  if (!reply->finish() || !winscard_bridge::isMultiString(names)) return SCARD_F_COMM_ERROR;
  // Set before the names are delivered, so a caller whose name buffer is too small still gets
  // state and protocol, but not the ATR. The server has already turned pcsc-lite's state bits into
  // Windows' single number.
  if (state != nullptr) *state = cardState;
  if (protocol != nullptr) *protocol = cardProtocol;
  // A null length means the caller does not want the names; the ATR below is treated likewise.
  if (readersLength != nullptr) {
    std::basic_string<Char> converted;
    fromWire(names, converted);
    rv = deliver(converted, readers, readersLength);
    if (rv != SCARD_S_SUCCESS) return rv;
  }
  if (atrLength != nullptr) {
    // Copied into a string of BYTE so that deliver applies the same buffer rules to it,
    // SCARD_AUTOALLOCATE included.
    const std::basic_string<BYTE> bytes(cardAtr.begin(), cardAtr.end());
    rv = deliver(bytes, atr, atrLength);
  }
  return rv;
}

}  // namespace

extern "C" {

LONG WINAPI SCardEstablishContext(DWORD scope, LPCVOID, LPCVOID, LPSCARDCONTEXT context) {
  if (context == nullptr) return SCARD_E_INVALID_PARAMETER;
  Writer w = request(Op::establishContext);
  w.u32(scope);
  std::string body;
  std::optional<Reader> reply;
  const LONG rv = forward(w, body, reply);
  if (rv != SCARD_S_SUCCESS) return rv;
  // The server's own context value, handed to the program unchanged and sent back with later
  // calls.
  const std::uint64_t handle = reply->u64();
  if (!reply->finish()) return SCARD_F_COMM_ERROR;
  *context = static_cast<SCARDCONTEXT>(handle);
  return SCARD_S_SUCCESS;
}

LONG WINAPI SCardReleaseContext(SCARDCONTEXT context) {
  return simple(request(Op::releaseContext).u64(context));
}

LONG WINAPI SCardIsValidContext(SCARDCONTEXT context) {
  return simple(request(Op::isValidContext).u64(context));
}

// Must come from a thread other than the waiting one. It travels on that thread's own connection,
// so the server handles it while the wait still occupies the other.
LONG WINAPI SCardCancel(SCARDCONTEXT context) { return simple(request(Op::cancel).u64(context)); }

LONG WINAPI SCardFreeMemory(SCARDCONTEXT, LPCVOID memory) {
  // The context is not needed, since deliver takes its memory from the process heap. Null is
  // accepted and does nothing.
  if (memory != nullptr) HeapFree(GetProcessHeap(), 0, const_cast<LPVOID>(memory));
  return SCARD_S_SUCCESS;
}

LONG WINAPI SCardListReadersA(SCARDCONTEXT context, LPCSTR groups, LPSTR readers, LPDWORD length) {
  return listReaders(context, groups, readers, length);
}

LONG WINAPI SCardListReadersW(SCARDCONTEXT context, LPCWSTR groups, LPWSTR readers,
                              LPDWORD length) {
  return listReaders(context, groups, readers, length);
}

LONG WINAPI SCardConnectA(SCARDCONTEXT context, LPCSTR reader, DWORD share, DWORD protocols,
                          LPSCARDHANDLE card, LPDWORD active) {
  return connect(context, reader, share, protocols, card, active);
}

LONG WINAPI SCardConnectW(SCARDCONTEXT context, LPCWSTR reader, DWORD share, DWORD protocols,
                          LPSCARDHANDLE card, LPDWORD active) {
  return connect(context, reader, share, protocols, card, active);
}

LONG WINAPI SCardReconnect(SCARDHANDLE card, DWORD share, DWORD protocols, DWORD initialization,
                           LPDWORD active) {
  Writer w = request(Op::reconnect);
  w.u64(card).u32(share).u32(protocols).u32(initialization);
  std::string body;
  std::optional<Reader> reply;
  const LONG rv = forward(w, body, reply);
  if (rv != SCARD_S_SUCCESS) return rv;
  const std::uint32_t protocol = reply->u32();
  if (!reply->finish()) return SCARD_F_COMM_ERROR;
  if (active != nullptr) *active = protocol;
  return SCARD_S_SUCCESS;
}

LONG WINAPI SCardDisconnect(SCARDHANDLE card, DWORD disposition) {
  return simple(request(Op::disconnect).u64(card).u32(disposition));
}

LONG WINAPI SCardBeginTransaction(SCARDHANDLE card) {
  return simple(request(Op::beginTransaction).u64(card));
}

LONG WINAPI SCardEndTransaction(SCARDHANDLE card, DWORD disposition) {
  return simple(request(Op::endTransaction).u64(card).u32(disposition));
}

LONG WINAPI SCardTransmit(SCARDHANDLE card, LPCSCARD_IO_REQUEST sendPci, LPCBYTE command,
                          DWORD commandLength, LPSCARD_IO_REQUEST, LPBYTE response,
                          LPDWORD responseLength) {
  // The structure for the received protocol information has no name in the parameter list and is
  // left unwritten.
  if (sendPci == nullptr || command == nullptr || response == nullptr ||
      responseLength == nullptr) {
    return SCARD_E_INVALID_PARAMETER;
  }
  Writer w = request(Op::transmit);
  // *responseLength goes along as the capacity, which must include the two status bytes: 258 for
  // 256 bytes of data. The server refuses a command or capacity above 65544 by closing the
  // connection.
  w.u64(card)
      .u32(sendPci->dwProtocol)
      .bytes({reinterpret_cast<const char*>(command), commandLength})
      .u32(*responseLength);
  std::string body;
  std::optional<Reader> reply;
  const LONG rv = forward(w, body, reply);
  if (rv != SCARD_S_SUCCESS) return rv;
  const std::string_view data = reply->bytes();
  // Keeps a reply longer than the announced capacity from running past the caller's buffer.
  if (!reply->finish() || data.size() > *responseLength) return SCARD_F_COMM_ERROR;
  std::memcpy(response, data.data(), data.size());
  *responseLength = static_cast<DWORD>(data.size());
  return SCARD_S_SUCCESS;
}

LONG WINAPI SCardControl(SCARDHANDLE card, DWORD controlCode, LPCVOID input, DWORD inputLength,
                         LPVOID output, DWORD outputLength, LPDWORD returned) {
  // Null input or output is allowed when its length is 0, as for a control code that carries no
  // data.
  if ((input == nullptr && inputLength != 0) || returned == nullptr ||
      (output == nullptr && outputLength != 0)) {
    return SCARD_E_INVALID_PARAMETER;
  }
  Writer w = request(Op::control);
  // The control code is sent in Windows' form and translated by the server: function 3400 arrives
  // as 0x00313520 and becomes 0x42000D48.
  w.u64(card)
      .u32(controlCode)
      .bytes({static_cast<const char*>(input), inputLength})
      .u32(outputLength);
  std::string body;
  std::optional<Reader> reply;
  const LONG rv = forward(w, body, reply);
  if (rv != SCARD_S_SUCCESS) return rv;
  const std::string_view data = reply->bytes();
  if (!reply->finish()) return SCARD_F_COMM_ERROR;
  if (data.size() > outputLength) return SCARD_E_INSUFFICIENT_BUFFER;
  // output may be null when the answer is empty, and memcpy must not be given a null pointer even
  // for 0 bytes.
  if (!data.empty()) std::memcpy(output, data.data(), data.size());
  *returned = static_cast<DWORD>(data.size());
  return SCARD_S_SUCCESS;
}

LONG WINAPI SCardGetStatusChangeA(SCARDCONTEXT context, DWORD timeout, LPSCARD_READERSTATEA states,
                                  DWORD count) {
  // The template takes the character type from szReader, so the same code reads ANSI names here
  // and UTF-16 names in the W function.
  return getStatusChange(context, timeout, states, count);
}

LONG WINAPI SCardGetStatusChangeW(SCARDCONTEXT context, DWORD timeout, LPSCARD_READERSTATEW states,
                                  DWORD count) {
  return getStatusChange(context, timeout, states, count);
}

LONG WINAPI SCardStatusA(SCARDHANDLE card, LPSTR readers, LPDWORD readersLength, LPDWORD state,
                         LPDWORD protocol, LPBYTE atr, LPDWORD atrLength) {
  return status(card, readers, readersLength, state, protocol, atr, atrLength);
}

LONG WINAPI SCardStatusW(SCARDHANDLE card, LPWSTR readers, LPDWORD readersLength, LPDWORD state,
                         LPDWORD protocol, LPBYTE atr, LPDWORD atrLength) {
  return status(card, readers, readersLength, state, protocol, atr, atrLength);
}

}  // extern "C"
