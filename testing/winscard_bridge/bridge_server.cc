// winscard_bridge_server: the Linux end of the test-only PC/SC bridge. It
// takes the PC/SC calls that winscard.dll forwards from a Windows program
// under Wine (see bridge_protocol.h) and makes each one against pcscd, so
// that the Windows program reads a card through the real PC/SC stack.
//
//   winscard_bridge_server [--port N] [--port-file FILE] [--log]
//                          [--service-with-readers]
//
// Listens on 127.0.0.1, port N (default 0: any free port). With --port-file,
// writes the port to FILE (through a temporary file and a rename) once it
// listens. With --log, writes one line per call to standard error. Serves
// each connection on a thread of its own until killed. Test-only: any
// program on the machine may connect.
//
// With --service-with-readers it answers as Windows' smart-card service
// does, which runs only while a reader is attached: Microsoft's "Smart Cards
// for Windows Service" gives SCardSvr a demand start (start="demand" in its
// service description), the system starts it when a reader is attached and
// stops it once none is, and SCardAccessStartedEvent's documentation gives
// programs an event to wait on for it to start. So while pcscd lists no
// reader, SCardEstablishContext answers SCARD_E_NO_SERVICE (0x8010001D),
// and a listing or change wait that finds the last reader gone answers
// SCARD_E_SERVICE_STOPPED (0x8010001E): the service went with it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <winscard.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge_protocol.h"

namespace {

using winscard_bridge::Op;
using winscard_bridge::Reader;
using winscard_bridge::Writer;

bool g_log = false;
bool g_serviceWithReaders = false;

// Whether pcscd lists a reader now, asked on a context of its own.
bool readerAttached() {
  SCARDCONTEXT context = 0;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
    return false;
  }
  DWORD size = 0;
  const LONG rv = SCardListReaders(context, nullptr, nullptr, &size);
  SCardReleaseContext(context);
  return rv == SCARD_S_SUCCESS && size > 1;
}

// A call's result as Windows' service gives it once its last reader is gone.
LONG asServiceWithReaders(LONG rv) {
  if (!g_serviceWithReaders || rv == SCARD_E_CANCELLED || readerAttached()) return rv;
  return SCARD_E_SERVICE_STOPPED;
}

// Windows' value for the raw protocol; pcsc-lite writes it as 4.
constexpr std::uint32_t kWindowsProtocolRaw = 0x00010000;
constexpr std::uint32_t kWindowsProtocolDefault = 0x80000000;
// The largest command and response of a short or extended APDU, with room.
constexpr std::uint32_t kMaxApdu = 65544;
constexpr std::uint32_t kMaxStates = 64;

DWORD toPcscProtocols(std::uint32_t windows) {
  DWORD p = windows & (SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1);
  if (windows & kWindowsProtocolRaw) p |= SCARD_PROTOCOL_RAW;
  if (windows & kWindowsProtocolDefault) p |= SCARD_PROTOCOL_ANY;
  return p;
}

std::uint32_t toWindowsProtocol(DWORD pcsc) {
  std::uint32_t p = static_cast<std::uint32_t>(pcsc & (SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1));
  if (pcsc & SCARD_PROTOCOL_RAW) p |= kWindowsProtocolRaw;
  return p;
}

// pcsc-lite gives a card's state as bits, Windows as one number: the
// furthest state reached.
std::uint32_t toWindowsCardState(DWORD pcsc) {
  if (pcsc & SCARD_SPECIFIC) return 6;
  if (pcsc & SCARD_NEGOTIABLE) return 5;
  if (pcsc & SCARD_POWERED) return 4;
  if (pcsc & SCARD_SWALLOWED) return 3;
  if (pcsc & SCARD_PRESENT) return 2;
  if (pcsc & SCARD_ABSENT) return 1;
  return 0;
}

// The result as the 32 bits Windows' LONG holds.
std::uint32_t code(LONG rv) { return static_cast<std::uint32_t>(rv); }

std::string_view asText(const std::string& s) { return {s.data(), s.size()}; }

// Runs one request; nothing when the request is malformed.
std::optional<Writer> handle(std::string_view body) {
  Reader in(body);
  const std::uint8_t op = in.u8();
  if (!in.ok() || op == 0 || op > winscard_bridge::kLastOp) return std::nullopt;
  Writer out;
  switch (static_cast<Op>(op)) {
    case Op::establishContext: {
      const DWORD scope = in.u32();
      if (!in.finish()) return std::nullopt;
      SCARDCONTEXT context = 0;
      const LONG rv = g_serviceWithReaders && !readerAttached()
                          ? SCARD_E_NO_SERVICE
                          : SCardEstablishContext(scope, nullptr, nullptr, &context);
      out.u32(code(rv));
      if (rv == SCARD_S_SUCCESS) out.u64(static_cast<std::uint64_t>(context));
      break;
    }
    case Op::releaseContext:
    case Op::isValidContext:
    case Op::cancel: {
      const auto context = static_cast<SCARDCONTEXT>(in.u64());
      if (!in.finish()) return std::nullopt;
      const Op o = static_cast<Op>(op);
      out.u32(code(o == Op::releaseContext   ? SCardReleaseContext(context)
                   : o == Op::isValidContext ? SCardIsValidContext(context)
                                             : SCardCancel(context)));
      break;
    }
    case Op::listReaders: {
      const auto context = static_cast<SCARDCONTEXT>(in.u64());
      const bool hasGroups = in.u8() != 0;
      const std::string groups(in.bytes());
      if (!in.finish() || (hasGroups && !winscard_bridge::isMultiString(groups))) {
        return std::nullopt;
      }
      const char* g = hasGroups ? groups.c_str() : nullptr;
      DWORD size = 0;
      LONG rv = SCardListReaders(context, g, nullptr, &size);
      std::string names;
      if (rv == SCARD_S_SUCCESS) {
        names.assign(size, '\0');
        rv = SCardListReaders(context, g, names.data(), &size);
        names.resize(size <= names.size() ? size : names.size());
      }
      if (rv == SCARD_S_SUCCESS && !winscard_bridge::isMultiString(names)) {
        rv = SCARD_F_INTERNAL_ERROR;
      }
      if (rv == SCARD_E_NO_READERS_AVAILABLE) rv = asServiceWithReaders(rv);
      out.u32(code(rv));
      if (rv == SCARD_S_SUCCESS) out.bytes(asText(names));
      break;
    }
    case Op::connect: {
      const auto context = static_cast<SCARDCONTEXT>(in.u64());
      const std::string reader(in.bytes());
      const DWORD share = in.u32();
      const DWORD protocols = toPcscProtocols(in.u32());
      if (!in.finish() || reader.find('\0') != std::string::npos) return std::nullopt;
      SCARDHANDLE card = 0;
      DWORD active = 0;
      const LONG rv = SCardConnect(context, reader.c_str(), share, protocols, &card, &active);
      out.u32(code(rv));
      if (rv == SCARD_S_SUCCESS)
        out.u64(static_cast<std::uint64_t>(card)).u32(toWindowsProtocol(active));
      break;
    }
    case Op::reconnect: {
      const auto card = static_cast<SCARDHANDLE>(in.u64());
      const DWORD share = in.u32();
      const DWORD protocols = toPcscProtocols(in.u32());
      const DWORD init = in.u32();
      if (!in.finish()) return std::nullopt;
      DWORD active = 0;
      const LONG rv = SCardReconnect(card, share, protocols, init, &active);
      out.u32(code(rv));
      if (rv == SCARD_S_SUCCESS) out.u32(toWindowsProtocol(active));
      break;
    }
    case Op::disconnect:
    case Op::endTransaction: {
      const auto card = static_cast<SCARDHANDLE>(in.u64());
      const DWORD disposition = in.u32();
      if (!in.finish()) return std::nullopt;
      out.u32(code(static_cast<Op>(op) == Op::disconnect ? SCardDisconnect(card, disposition)
                                                         : SCardEndTransaction(card, disposition)));
      break;
    }
    case Op::beginTransaction: {
      const auto card = static_cast<SCARDHANDLE>(in.u64());
      if (!in.finish()) return std::nullopt;
      out.u32(code(SCardBeginTransaction(card)));
      break;
    }
    case Op::transmit: {
      const auto card = static_cast<SCARDHANDLE>(in.u64());
      const DWORD protocol = toPcscProtocols(in.u32());
      const std::string_view command = in.bytes();
      const std::uint32_t capacity = in.u32();
      if (!in.finish() || command.size() > kMaxApdu || capacity > kMaxApdu) return std::nullopt;
      const SCARD_IO_REQUEST pci{protocol, sizeof(SCARD_IO_REQUEST)};
      std::string response(capacity, '\0');
      DWORD received = capacity;
      const LONG rv = SCardTransmit(card, &pci, reinterpret_cast<const BYTE*>(command.data()),
                                    static_cast<DWORD>(command.size()), nullptr,
                                    reinterpret_cast<BYTE*>(response.data()), &received);
      out.u32(code(rv));
      if (rv == SCARD_S_SUCCESS) {
        response.resize(received <= capacity ? received : 0);
        out.bytes(asText(response));
      }
      break;
    }
    case Op::getStatusChange: {
      const auto context = static_cast<SCARDCONTEXT>(in.u64());
      const DWORD timeout = in.u32();
      const std::uint32_t n = in.u32();
      if (!in.ok() || n > kMaxStates) return std::nullopt;
      std::vector<std::string> names(n);
      std::vector<SCARD_READERSTATE> states(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        names[i] = std::string(in.bytes());
        states[i] = SCARD_READERSTATE{};
        states[i].dwCurrentState = in.u32();
        if (names[i].find('\0') != std::string::npos) return std::nullopt;
      }
      if (!in.finish()) return std::nullopt;
      for (std::uint32_t i = 0; i < n; ++i) states[i].szReader = names[i].c_str();
      LONG rv = SCardGetStatusChange(context, timeout, states.data(), n);
      if (rv != SCARD_E_TIMEOUT) rv = asServiceWithReaders(rv);
      out.u32(code(rv));
      if (rv == SCARD_S_SUCCESS) {
        out.u32(n);
        for (const auto& s : states) {
          const DWORD atrLength = s.cbAtr <= MAX_ATR_SIZE ? s.cbAtr : 0;
          out.u32(static_cast<std::uint32_t>(s.dwEventState))
              .bytes({reinterpret_cast<const char*>(s.rgbAtr), atrLength});
        }
      }
      break;
    }
    case Op::status: {
      const auto card = static_cast<SCARDHANDLE>(in.u64());
      if (!in.finish()) return std::nullopt;
      char names[4096];
      DWORD namesLength = sizeof names;
      DWORD state = 0;
      DWORD protocol = 0;
      BYTE atr[MAX_ATR_SIZE];
      DWORD atrLength = sizeof atr;
      LONG rv = SCardStatus(card, names, &namesLength, &state, &protocol, atr, &atrLength);
      std::string readers(names, namesLength <= sizeof names ? namesLength : 0);
      if (rv == SCARD_S_SUCCESS && !winscard_bridge::isMultiString(readers)) {
        // pcsc-lite ends a single name with one NUL only.
        readers.push_back('\0');
        if (!winscard_bridge::isMultiString(readers)) rv = SCARD_F_INTERNAL_ERROR;
      }
      out.u32(code(rv));
      if (rv == SCARD_S_SUCCESS) {
        out.bytes(asText(readers))
            .u32(toWindowsCardState(state))
            .u32(toWindowsProtocol(protocol))
            .bytes({reinterpret_cast<const char*>(atr), atrLength <= sizeof atr ? atrLength : 0});
      }
      break;
    }
    case Op::control: {
      // Windows builds a reader function's control code as a device I/O
      // control of the smart-card class (CTL_CODE(FILE_DEVICE_SMARTCARD,
      // function, METHOD_BUFFERED, FILE_ANY_ACCESS)), pcsc-lite as
      // 0x42000000 + function: the first is made the second. The codes a
      // reader lists among its features are the driver's own and pass as
      // they are. pcsc-lite's SCARD_E_UNSUPPORTED_FEATURE is 0x8010001F,
      // Windows' 0x80100022.
      const auto card = static_cast<SCARDHANDLE>(in.u64());
      DWORD controlCode = in.u32();
      const std::string_view input = in.bytes();
      const std::uint32_t capacity = in.u32();
      if (!in.finish() || input.size() > kMaxApdu || capacity > kMaxApdu) return std::nullopt;
      if ((controlCode >> 16) == 0x31 && (controlCode & 0xC003) == 0) {
        controlCode = 0x42000000 + ((controlCode >> 2) & 0xFFF);
      }
      std::string answer(capacity, '\0');
      DWORD received = 0;
      LONG rv = SCardControl(card, controlCode, input.data(), static_cast<DWORD>(input.size()),
                             answer.data(), capacity, &received);
      if (rv == SCARD_E_UNSUPPORTED_FEATURE) rv = static_cast<LONG>(0x80100022);
      out.u32(code(rv));
      if (rv == SCARD_S_SUCCESS) {
        answer.resize(received <= capacity ? received : 0);
        out.bytes(asText(answer));
      }
      break;
    }
  }
  if (g_log) {
    Reader result(out.body());
    std::fprintf(stderr, "winscard_bridge_server: op %u -> 0x%08X\n", op, result.u32());
  }
  return out;
}

bool readAll(int fd, void* buffer, std::size_t size) {
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void serve(int fd) {
  for (;;) {
    unsigned char header[4];
    if (!readAll(fd, header, sizeof header)) break;
    const auto length = winscard_bridge::bodyLength(header);
    if (!length) break;
    std::string body(*length, '\0');
    if (!readAll(fd, body.data(), body.size())) break;
    const auto reply = handle(body);
    if (!reply) {
      std::fprintf(stderr, "winscard_bridge_server: malformed request, connection closed\n");
      break;
    }
    if (!writeAll(fd, reply->frame())) break;
  }
  close(fd);
}

int usage() {
  std::fprintf(stderr,
               "usage: winscard_bridge_server [--port N] [--port-file FILE] [--log] "
               "[--service-with-readers]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long port = 0;
  std::string portFile;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) return usage();
    } else if (arg == "--port-file" && i + 1 < argc) {
      portFile = argv[++i];
    } else if (arg == "--log") {
      g_log = true;
    } else if (arg == "--service-with-readers") {
      g_serviceWithReaders = true;
    } else {
      return usage();
    }
  }

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t addressLength = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0) {
    std::perror("winscard_bridge_server: listening on 127.0.0.1");
    return 1;
  }
  const unsigned bound = ntohs(address.sin_port);
  if (!portFile.empty()) {
    const std::string temporary = portFile + ".tmp";
    FILE* f = std::fopen(temporary.c_str(), "w");
    if (f == nullptr || std::fprintf(f, "%u\n", bound) < 0 || std::fclose(f) != 0 ||
        std::rename(temporary.c_str(), portFile.c_str()) != 0) {
      std::perror("winscard_bridge_server: writing the port file");
      return 1;
    }
  }
  if (g_log) std::fprintf(stderr, "winscard_bridge_server: listening on 127.0.0.1:%u\n", bound);

  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::perror("winscard_bridge_server: accept");
      // Out of descriptors or memory: wait a little rather than spin.
      usleep(100 * 1000);
      continue;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread(serve, fd).detach();
  }
}
