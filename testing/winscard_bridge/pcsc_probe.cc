// pcsc_probe: reads a Belgian eID's identity file through the platform's
// PC/SC interface and tells each step on standard output. Built for Linux
// (pcsc-lite) and for Windows (winscard.dll) from this one source, to check
// the PC/SC bridge under Wine against the same read done natively, and to
// time one command round trip on each.
//
//   pcsc_probe [--wait-card SECONDS] [--rounds N] [--cancel-check]
//
// Lists the readers (also in UTF-16 and with SCARD_AUTOALLOCATE), waits for
// a card (SCardGetStatusChange), connects, reads the card's status, and in a
// transaction selects 3F00 DF01 4031 and reads the file to its end. With
// --rounds, times N SELECT commands. With --cancel-check, checks that
// SCardCancel from another thread ends a blocked SCardGetStatusChange.
// Exits 0 when every step succeeded, 1 otherwise.
#ifdef _WIN32
#include <windows.h>
#endif
#include <winscard.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Writes two lowercase digits per byte, high half first, so 0x9F becomes "9f". A length of 0 gives
// an empty string and p is not read.
std::string hex(const unsigned char* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

// Silent on success, so callers use it as a condition and return 1 when it is false. The mask
// keeps the printed code to eight digits where LONG is 64 bits wide, as with pcsc-lite on 64-bit
// Linux.
bool check(LONG rv, const char* what) {
  if (rv == SCARD_S_SUCCESS) return true;
  std::printf("FAILED: %s: 0x%08lX\n", what, static_cast<unsigned long>(rv) & 0xFFFFFFFFUL);
  return false;
}

// Splits a PC/SC multi-string: the five characters A, NUL, B, NUL, NUL give the names A and B. The
// empty name that ends the list stops the loop, and so does size. A name is read up to its NUL, so
// the last one must be terminated inside the buffer.
std::vector<std::string> splitNames(const char* names, std::size_t size) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < size && names[pos] != '\0') {
    const std::string name(names + pos);
    out.push_back(name);
    pos += name.size() + 1;
  }
  return out;
}

// Sends one APDU; the response (data and status word) goes into `response`.
LONG transmit(SCARDHANDLE card, DWORD protocol, const std::vector<unsigned char>& command,
              std::vector<unsigned char>& response) {
  // Room for the longest answer to a short APDU: 256 data bytes and the two bytes of the status
  // word.
  unsigned char buffer[258];
  DWORD length = sizeof buffer;
  // The protocol must be the one the connection settled on. run offers T=0 and T=1, so whatever is
  // not T=1 is sent as T=0.
  const LONG rv =
      SCardTransmit(card, protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0,
                    command.data(), static_cast<DWORD>(command.size()), nullptr, buffer, &length);
  // length went in as the buffer's capacity and came back as the count received. A failed call
  // empties response, so that no bytes of an earlier answer stay in it.
  response.assign(buffer, buffer + (rv == SCARD_S_SUCCESS ? length : 0));
  return rv;
}

// The fifth byte, 6, counts the path bytes that follow it: three file identifiers of two bytes
// each. run expects a bare 90 00 in answer, with no data before it.
const std::vector<unsigned char> kSelectIdentity = {0x00, 0xA4, 0x08, 0x0C, 0x06, 0x3F,
                                                    0x00, 0xDF, 0x01, 0x40, 0x31};

int run(int waitSeconds, int rounds, bool cancelCheck) {
  SCARDCONTEXT context = 0;
  if (!check(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context),
             "SCardEstablishContext")) {
    return 1;
  }
  if (!check(SCardIsValidContext(context), "SCardIsValidContext")) return 1;

  // The null buffer asks for the length, which includes the NULs; the second call takes it as the
  // capacity and sets it to what was written.
  DWORD size = 0;
  if (!check(SCardListReaders(context, nullptr, nullptr, &size), "SCardListReaders (length)")) {
    return 1;
  }
  std::string names(size, '\0');
  if (!check(SCardListReaders(context, nullptr, names.data(), &size), "SCardListReaders")) {
    return 1;
  }
  const std::vector<std::string> readers = splitNames(names.data(), size);
  for (const auto& r : readers) std::printf("reader: %s\n", r.c_str());
  if (readers.empty()) {
    std::printf("FAILED: no reader\n");
    return 1;
  }

  // With SCARD_AUTOALLOCATE the buffer argument is really the address of a pointer, hence the
  // cast. The memory then belongs to this program until SCardFreeMemory.
  char* allocated = nullptr;
  DWORD allocatedSize = SCARD_AUTOALLOCATE;
  if (!check(
          SCardListReaders(context, nullptr, reinterpret_cast<char*>(&allocated), &allocatedSize),
          "SCardListReaders (SCARD_AUTOALLOCATE)")) {
    return 1;
  }
  // The names are copied out and compared before the memory is freed, since splitNames reads from
  // it.
  const bool same = splitNames(allocated, allocatedSize) == readers;
  SCardFreeMemory(context, allocated);
  if (!same) {
    std::printf("FAILED: SCARD_AUTOALLOCATE gave other names\n");
    return 1;
  }
#ifdef _WIN32
  DWORD wideSize = 0;
  if (!check(SCardListReadersW(context, nullptr, nullptr, &wideSize), "SCardListReadersW")) {
    return 1;
  }
  std::wstring wide(wideSize, L'\0');
  if (!check(SCardListReadersW(context, nullptr, wide.data(), &wideSize), "SCardListReadersW")) {
    return 1;
  }
  std::string narrowed;
  // Cutting a UTF-16 unit to one byte leaves ASCII characters unchanged, and the comparison below
  // rests on that. The sizes can be compared as well, because both count characters of one unit,
  // not bytes.
  for (wchar_t c : wide) narrowed.push_back(static_cast<char>(c));
  if (wideSize != size || splitNames(narrowed.data(), narrowed.size()) != readers) {
    std::printf("FAILED: SCardListReadersW gave other names\n");
    return 1;
  }
  std::printf("wide names: same\n");
#endif

  // Waits for a card in any reader.
  std::vector<SCARD_READERSTATE> states(readers.size());
  for (std::size_t i = 0; i < readers.size(); ++i) {
    states[i] = SCARD_READERSTATE{};
    states[i].szReader = readers[i].c_str();
    // UNAWARE makes the first SCardGetStatusChange return at once with the present state, so a
    // card that is already inserted is found without a change. szReader points into readers, which
    // must stay unmodified while states is in use.
    states[i].dwCurrentState = SCARD_STATE_UNAWARE;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
  // An index of readers.size() stands for "no card found yet".
  std::size_t withCard = readers.size();
  for (;;) {
    // Waits in slices of 200 ms so that the deadline is checked even when nothing changes. The
    // check comes after the wait, so with 0 seconds a card already present is still found. A
    // timeout is an ordinary result here.
    const LONG rv =
        SCardGetStatusChange(context, 200, states.data(), static_cast<DWORD>(states.size()));
    if (rv != SCARD_S_SUCCESS && rv != static_cast<LONG>(SCARD_E_TIMEOUT)) {
      check(rv, "SCardGetStatusChange");
      return 1;
    }
    for (std::size_t i = 0; i < states.size(); ++i) {
      // A mute card does not answer a reset and could not be read, so it is passed over. With
      // cards in several readers the first in the list is taken.
      if ((states[i].dwEventState & SCARD_STATE_PRESENT) &&
          !(states[i].dwEventState & SCARD_STATE_MUTE) && withCard == readers.size()) {
        withCard = i;
      }
      // What was just seen becomes the known state, so the next call blocks until something
      // differs. CHANGED is a flag of the answer and is taken out: 0x22 (present, changed) becomes
      // 0x20. The cancel check later waits on these same states.
      states[i].dwCurrentState = states[i].dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
    }
    if (withCard < readers.size()) break;
    if (std::chrono::steady_clock::now() > deadline) {
      std::printf("FAILED: no card within %d s\n", waitSeconds);
      return 1;
    }
  }
  const std::string& reader = readers[withCard];
  std::printf("card in: %s, ATR %s\n", reader.c_str(),
              hex(states[withCard].rgbAtr, states[withCard].cbAtr).c_str());

  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  if (!check(SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED,
                          SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol),
             "SCardConnect")) {
    return 1;
  }
  char statusNames[256];
  DWORD statusNamesLength = sizeof statusNames;
  DWORD state = 0;
  DWORD statusProtocol = 0;
  unsigned char atr[36];
  DWORD atrLength = sizeof atr;
  if (!check(SCardStatus(card, statusNames, &statusNamesLength, &state, &statusProtocol, atr,
                         &atrLength),
             "SCardStatus")) {
    return 1;
  }
  std::printf("status: %s, protocol T=%d, ATR %s\n", statusNames,
              statusProtocol == SCARD_PROTOCOL_T1 ? 1 : 0, hex(atr, atrLength).c_str());
  // statusNames is a multi-string; the comparison stops at its first NUL and so looks at the first
  // name.
  if (statusProtocol != protocol || reader != statusNames) {
    std::printf("FAILED: SCardStatus differs from SCardConnect\n");
    return 1;
  }

  // Holds off other programs, whose own SELECT between two reads would change the current file.
  if (!check(SCardBeginTransaction(card), "SCardBeginTransaction")) return 1;
  std::vector<unsigned char> response;
  if (!check(transmit(card, protocol, kSelectIdentity, response), "SCardTransmit (SELECT)")) {
    return 1;
  }
  if (response != std::vector<unsigned char>{0x90, 0x00}) {
    std::printf("FAILED: SELECT answered %s\n", hex(response.data(), response.size()).c_str());
    return 1;
  }
  std::vector<unsigned char> identity;
  // An expected length of 0 asks for 256 bytes in a short APDU.
  unsigned char le = 0;
  for (;;) {
    // The offset is the number of bytes already read, high byte first: after 300 bytes it is 01
    // 2C.
    const std::vector<unsigned char> read = {0x00, 0xB0,
                                             static_cast<unsigned char>(identity.size() >> 8),
                                             static_cast<unsigned char>(identity.size()), le};
    if (!check(transmit(card, protocol, read, response), "SCardTransmit (READ BINARY)")) return 1;
    if (response.size() < 2) {
      std::printf("FAILED: READ BINARY answered no status word\n");
      return 1;
    }
    const unsigned char sw1 = response[response.size() - 2];
    const unsigned char sw2 = response[response.size() - 1];
    // 6C means a wrong expected length, with the right one in the second byte. The read is
    // repeated at the same offset: after 6C 2D it asks for 45 bytes.
    if (sw1 == 0x6C) {
      le = sw2;
      continue;
    }
    // The offset lies beyond the file. This ends a file whose last block came back full, for
    // instance one of exactly 512 bytes on the third read.
    if (sw1 == 0x6B && sw2 == 0x00) break;
    if (sw1 != 0x90 || sw2 != 0x00) {
      std::printf("FAILED: READ BINARY answered %02x%02x\n", sw1, sw2);
      return 1;
    }
    identity.insert(identity.end(), response.begin(), response.end() - 2);
    // Fewer bytes than asked for mean the end of the file. After a 6C retry the block counts as
    // full, so one more read follows, again for 256 bytes.
    const std::size_t asked = le == 0 ? 256 : le;
    if (response.size() - 2 < asked) break;
    le = 0;
  }
  if (!check(SCardEndTransaction(card, SCARD_LEAVE_CARD), "SCardEndTransaction")) return 1;
  std::printf("identity: %s\n", hex(identity.data(), identity.size()).c_str());

  if (rounds > 0) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
      // Measures the whole round trip outside a transaction. The PC/SC result is checked, the
      // card's status word is not.
      if (!check(transmit(card, protocol, kSelectIdentity, response), "SCardTransmit (timed)")) {
        return 1;
      }
    }
    const auto elapsed =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start);
    std::printf("transmit: %d rounds, %.1f us each\n", rounds, elapsed.count() / rounds);
  }
  if (!check(SCardReconnect(card, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                            SCARD_LEAVE_CARD, &protocol),
             "SCardReconnect")) {
    return 1;
  }
  if (!check(SCardDisconnect(card, SCARD_LEAVE_CARD), "SCardDisconnect")) return 1;

  if (cancelCheck) {
    // Waits on a change that does not come (the states just read), on
    // another thread, and cancels the wait from here.
    LONG waited = SCARD_S_SUCCESS;
    std::thread waiter([&] {
      waited =
          SCardGetStatusChange(context, INFINITE, states.data(), static_cast<DWORD>(states.size()));
    });
    // Gives the other thread time to enter the blocking call, since a cancel acts on a wait in
    // progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const LONG cancelled = SCardCancel(context);
    // Joined before either check: returning with the thread still joinable would terminate the
    // program, and waited may be read only once the thread has finished.
    waiter.join();
    if (!check(cancelled, "SCardCancel")) return 1;
    if (waited != static_cast<LONG>(SCARD_E_CANCELLED)) {
      std::printf("FAILED: the cancelled wait answered 0x%08lX\n",
                  static_cast<unsigned long>(waited) & 0xFFFFFFFFUL);
      return 1;
    }
    std::printf("cancel: SCARD_E_CANCELLED\n");
  }

  if (!check(SCardReleaseContext(context), "SCardReleaseContext")) return 1;
  std::printf("done\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int waitSeconds = 10;
  int rounds = 0;
  bool cancelCheck = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option that lacks its value as the last argument fails this test and ends in the usage
    // message with exit code 2, apart from the 1 of a failed step.
    if (arg == "--wait-card" && i + 1 < argc) {
      waitSeconds = std::atoi(argv[++i]);
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (arg == "--cancel-check") {
      cancelCheck = true;
    } else {
      std::fprintf(stderr,
                   "usage: pcsc_probe [--wait-card SECONDS] [--rounds N] [--cancel-check]\n");
      return 2;
    }
  }
  const int status = run(waitSeconds, rounds, cancelCheck);
  std::fflush(stdout);
  return status;
}
