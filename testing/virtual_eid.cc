// virtual_eid: a virtual Belgian eID card for the vsmartcard "vpcd" reader
// driver of pcsc-lite.
//
// The card connects to a vpcd reader slot over TCP (or, with --listen, waits
// for a vpcd reader that connects to it) and answers like a real
// card on T=0: SELECT by path of the identity file (3F00 DF01 4031), the
// address file (3F00 DF01 4033), the token information file (3F00 DF00 5032)
// and any other file given with --file, and READ BINARY of the selected file.
// With --pin it also holds the holder's PIN, with its try counter, and the
// authentication and signing keys given: VERIFY, MSE SET, PSO COMPUTE
// DIGITAL SIGNATURE, GET RESPONSE, GET CARD DATA and LOG OFF, each checked
// byte for byte as the applet's public reference lays it out (an applet 1.7
// card signs with RSA and PKCS#1 v1.5, a 1.8 card with ECDSA). Closing the
// connection takes the card out of the reader. See DEVELOPERS.md.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kFirstVpcdPort = 35963;  // slot 0; slot N listens on this + N

// Messages of one byte from the reader.
constexpr unsigned char kPowerOff = 0;
constexpr unsigned char kPowerOn = 1;
constexpr unsigned char kReset = 2;
constexpr unsigned char kGetAtr = 4;

// The answer to reset of a Belgian eID: T=0, direct convention.
constexpr unsigned char kAtr[] = {0x3B, 0x98, 0x13, 0x40, 0x0A, 0xA5, 0x03,
                                  0x01, 0x01, 0x01, 0xAD, 0x13, 0x11};

struct Options {
  std::string host = "127.0.0.1";
  int port = kFirstVpcdPort;
  std::string identityPath;
  std::string addressPath;
  std::vector<std::pair<std::string, std::string>> files;  // --file: path bytes, content file
  std::vector<std::string> missing;                        // --missing: path bytes
  std::string logPath;
  std::string readyPath;
  bool notEid = false;
  long removeAt = 0;  // 0: never
  long delayMs = 0;
  long readStatus = 0;  // 0: READ BINARY answers as the file says
  long silentFrom = 0;  // 0: never
  bool logResets = false;
  long connectSeconds = 10;
  int listenPort = 0;  // 0: the card connects to vpcd
  std::string pin;     // empty: no PIN, VERIFY is not offered
  long pinTries = 3;
  long applet = 0x17;                    // GET CARD DATA's applet version
  std::string authKeyPath, signKeyPath;  // PEM private keys
};

void usage() {
  std::fputs(
      "usage: virtual_eid [options]\n"
      "A virtual Belgian eID card in a vsmartcard vpcd reader.\n"
      "\n"
      "  --reader N         vpcd reader slot N (0 or 1: port 35963 or 35964); default 0\n"
      "  --port PORT        vpcd TCP port, instead of --reader\n"
      "  --host ADDRESS     vpcd IPv4 address; default 127.0.0.1\n"
      "  --listen PORT      wait on 127.0.0.1:PORT for a vpcd reader that connects to the card\n"
      "                     (a reader whose name gives a host); the card is in for as long as\n"
      "                     that reader keeps the connection, and the program ends when it goes\n"
      "  --identity FILE    content of the identity file 4031; default: a fictional holder\n"
      "  --address FILE     content of the address file 4033; default: a fictional address\n"
      "  --file PATH=FILE   content of the file at PATH, its full path from the master file\n"
      "                     in hex (3F00DF014035: the photo); repeatable\n"
      "  --missing PATH     the card holds no file at PATH (its SELECT answers 6A82)\n"
      "  --not-eid          a card that is not an eID: every SELECT answers 6A82\n"
      "  --remove-at N      take the card out when the Nth command arrives, unanswered\n"
      "  --read-status SW   answer every READ BINARY with the status word SW (hex), no data,\n"
      "                     as a card never activated: 6982, 6A82, 6986, 6D00, ...\n"
      "  --silent-from N    answer no command from the Nth on (the card stays in)\n"
      "  --log-resets       also log a line \"reset\" each time the reader resets the card\n"
      "  --log FILE         append one line per command: command and answer in hex\n"
      "  --delay MS         wait MS milliseconds before answering each command\n"
      "  --ready FILE       create FILE once the reader has powered the card and polled it,\n"
      "                     or sent it a command\n"
      "  --connect-wait S   keep trying to reach vpcd for S seconds; default 10\n"
      "  --pin DIGITS       the holder's PIN (4 to 12 digits): VERIFY, MSE SET, PSO\n"
      "  --pin-tries N      tries left on the PIN; default 3 (0: blocked)\n"
      "  --applet 1.7|1.8   the applet version: RSA (PKCS#1 v1.5) or EC (ECDSA) keys\n"
      "  --auth-key PEM     the authentication key (reference 82)\n"
      "  --sign-key PEM     the signing key (reference 83), which needs VERIFY before\n"
      "                     each signature\n"
      "  --print-identity   write the default identity file to standard output and exit\n"
      "  --print-address    write the default address file to standard output and exit\n",
      stdout);
}

// One tag-length-value entry.
void entry(std::string& file, unsigned char tag, std::string_view value) {
  file.push_back(static_cast<char>(tag));
  file.push_back(static_cast<char>(value.size()));
  file.append(value);
}

std::string defaultIdentity() {
  std::string f;
  entry(f, 0x01, "592123456789");  // card number
  entry(f, 0x02,
        std::string_view("\x53\x4C\x49\x4E\x33\x66\x00\x29\x6C\xFF\x26\x23\x66\x0B\x08\x26",
                         16));    // chip number
  entry(f, 0x03, "23.07.2021");   // validity begin
  entry(f, 0x04, "23.07.2031");   // validity end
  entry(f, 0x05, "Liège");        // delivering municipality
  entry(f, 0x06, "85072312351");  // national number
  entry(f, 0x07, "Lemaître");
  entry(f, 0x08, "Élise Anaïs");
  entry(f, 0x09, "M");  // initial of the third given name
  entry(f, 0x0A, "Belge");
  entry(f, 0x0B, "Liège");
  entry(f, 0x0C, "23 JUIL 1985");
  entry(f, 0x0D, "F");
  entry(f, 0x0F, "1");                      // document type
  entry(f, 0x11, std::string(20, '\x5A'));  // photo hash
  f.append(3, '\0');                        // padding after the last entry
  return f;
}

std::string defaultAddress() {
  std::string f;
  entry(f, 0x01, "Rue de l'Église 12");
  entry(f, 0x02, "4000");
  entry(f, 0x03, "Liège");
  f.append(2, '\0');
  return f;
}

bool readWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

std::string statusWord(unsigned sw) {
  return {static_cast<char>(sw >> 8), static_cast<char>(sw & 0xFF)};
}

// The chip serial: the default identity file's chip number.
const std::string kChipSerial("\x53\x4C\x49\x4E\x33\x66\x00\x29\x6C\xFF\x26\x23\x66\x0B\x08\x26",
                              16);

// PKCS #15 TokenInfo: version 0, the serial, the label "BELPIC", token flags.
std::string tokenInfo(const std::string& serial) {
  std::string inner = std::string("\x02\x01\x00\x04", 4) + static_cast<char>(serial.size()) +
                      serial +
                      std::string(
                          "\x80\x06"
                          "BELPIC"
                          "\x03\x02\x04\x30",
                          12);
  return std::string("\x30", 1) + static_cast<char>(inner.size()) + inner;
}

// A private key of the card, from a PEM file.
EVP_PKEY* readKey(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return key;
}

// What the key makes of PSO's input: for RSA, the input (a DigestInfo)
// padded as PKCS#1 v1.5 asks and signed; for EC, the ECDSA signature of the
// input (a hash) as r and s of the curve's size, side by side. Empty when
// the key refuses.
std::string keySign(EVP_PKEY* key, std::string_view input) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  std::string out;
  if (ctx == nullptr || EVP_PKEY_sign_init(ctx) != 1) {
    EVP_PKEY_CTX_free(ctx);
    return out;
  }
  const bool rsa = EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
  if (rsa) EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  std::size_t size = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  if (EVP_PKEY_sign(ctx, nullptr, &size, in, input.size()) == 1) {
    std::string sig(size, '\0');
    if (EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &size, in, input.size()) ==
        1) {
      sig.resize(size);
      out = sig;
    }
  }
  EVP_PKEY_CTX_free(ctx);
  if (rsa || out.empty()) return out;
  // DER ECDSA-Sig-Value to r || s.
  const auto* p = reinterpret_cast<const unsigned char*>(out.data());
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(out.size()));
  if (sig == nullptr) return {};
  const std::size_t half = (static_cast<std::size_t>(EVP_PKEY_get_bits(key)) + 7) / 8;
  std::string rs(2 * half, '\0');
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(rs.data()),
               static_cast<int>(half));
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(rs.data() + half),
               static_cast<int>(half));
  ECDSA_SIG_free(sig);
  return rs;
}

// The holder's PIN and the card's keys.
struct Keys {
  std::string pin;
  int tries = 3;
  unsigned applet = 0x17;
  EVP_PKEY* auth = nullptr;
  EVP_PKEY* sign = nullptr;
};

// The card's files, by their full path from the master file, and the
// command interpreter.
class Card {
 public:
  Card(std::map<std::string, std::string> files, bool notEid, unsigned readStatus, Keys keys)
      : files_(std::move(files)), notEid_(notEid), readStatus_(readStatus), keys_(keys) {}

  // The PIN's verification and the security environment do not outlive a
  // reset; the try counter does.
  void reset() {
    selected_ = nullptr;
    verified_ = false;
    keyRef_ = 0;
    pending_.clear();
  }

  std::string answer(std::string_view apdu) {
    if (apdu.size() < 4) return statusWord(0x6700);
    const auto cla = static_cast<unsigned char>(apdu[0]);
    const auto ins = static_cast<unsigned char>(apdu[1]);
    const auto p1 = static_cast<unsigned char>(apdu[2]);
    const auto p2 = static_cast<unsigned char>(apdu[3]);
    // A response waiting for GET RESPONSE is lost to any other command.
    if (!(cla == 0x00 && ins == 0xC0)) pending_.clear();
    if (cla == 0x80) {
      if (ins == 0xE4 && p1 == 0 && p2 == 0) return cardData(apdu);
      if (ins == 0xE6 && p1 == 0 && p2 == 0 && apdu.size() == 4) {
        verified_ = false;
        return statusWord(0x9000);
      }
      return statusWord(0x6D00);
    }
    if (cla != 0x00) return statusWord(0x6E00);
    switch (ins) {
      case 0xA4:
        return select(apdu, p1);
      case 0xB0:
        return readBinary(apdu, p1, p2);
      case 0x20:
        if (keys_.pin.empty()) return statusWord(0x6D00);
        return verify(apdu, p1, p2);
      case 0x22:
        if (keys_.pin.empty()) return statusWord(0x6D00);
        return manageSecurityEnvironment(apdu, p1, p2);
      case 0x2A:
        if (keys_.pin.empty()) return statusWord(0x6D00);
        return computeSignature(apdu, p1, p2);
      case 0xC0:
        return getResponse(apdu, p1, p2);
      default:
        return statusWord(0x6D00);
    }
  }

 private:
  // GET CARD DATA, 80 E4 00 00 1C: the chip serial, then component, OS,
  // softmask and applet versions and the card's other figures; the applet
  // version is byte 21.
  std::string cardData(std::string_view apdu) {
    if (apdu.size() != 5) return statusWord(0x6700);
    if (static_cast<unsigned char>(apdu[4]) != 0x1C) return statusWord(0x6C1C);
    std::string data = kChipSerial;
    data += std::string("\x01\x11\x01\x02\x01", 5);
    data.push_back(static_cast<char>(keys_.applet));
    data += std::string("\x00\x01\x11\x01\x01\x0F", 6);
    return data + statusWord(0x9000);
  }

  // VERIFY 00 20 00 01 08 and the format 2 PIN block: 0x2N, N digits two to
  // a byte, F padding to 8 bytes. Anything else is refused without counting
  // a try.
  std::string verify(std::string_view apdu, unsigned char p1, unsigned char p2) {
    if (p1 != 0x00 || p2 != 0x01) return statusWord(0x6A86);
    if (apdu.size() != 13 || static_cast<unsigned char>(apdu[4]) != 0x08) return statusWord(0x6700);
    if (keys_.tries <= 0) return statusWord(0x6983);
    const std::string_view block = apdu.substr(5);
    const auto head = static_cast<unsigned char>(block[0]);
    const unsigned n = head & 0x0F;
    if ((head & 0xF0) != 0x20 || n < 4 || n > 12) return statusWord(0x6A80);
    std::string digits;
    for (unsigned k = 0; k < 14; ++k) {
      const auto b = static_cast<unsigned char>(block[1 + k / 2]);
      const unsigned nibble = k % 2 == 0 ? b >> 4 : b & 0x0F;
      if (k < n) {
        if (nibble > 9) return statusWord(0x6A80);
        digits.push_back(static_cast<char>('0' + nibble));
      } else if (nibble != 0x0F) {
        return statusWord(0x6A80);
      }
    }
    if (digits == keys_.pin) {
      keys_.tries = maxTries_;
      verified_ = true;
      return statusWord(0x9000);
    }
    verified_ = false;
    --keys_.tries;
    return statusWord(0x63C0 | static_cast<unsigned>(keys_.tries));
  }

  // MSE SET 00 22 41 B6 05 04 80 <algorithm> 84 <key>: algorithm 01 (RSA
  // PKCS#1 v1.5, the DigestInfo given) on a 1.7 card, 40 (ECDSA) on a 1.8
  // card; key 82 (authentication) or 83 (signing).
  std::string manageSecurityEnvironment(std::string_view apdu, unsigned char p1, unsigned char p2) {
    if (p1 != 0x41 || p2 != 0xB6) return statusWord(0x6A86);
    if (apdu.size() != 10 || apdu[4] != 0x05 || apdu[5] != 0x04) return statusWord(0x6700);
    const auto alg = static_cast<unsigned char>(apdu[7]);
    const auto key = static_cast<unsigned char>(apdu[9]);
    if (static_cast<unsigned char>(apdu[6]) != 0x80 || static_cast<unsigned char>(apdu[8]) != 0x84)
      return statusWord(0x6A80);
    if (alg != (keys_.applet >= 0x18 ? 0x40 : 0x01)) return statusWord(0x6A80);
    if ((key != 0x82 || keys_.auth == nullptr) && (key != 0x83 || keys_.sign == nullptr))
      return statusWord(0x6A88);
    keyRef_ = key;
    return statusWord(0x9000);
  }

  // PSO COMPUTE DIGITAL SIGNATURE 00 2A 9E 9A Lc <input>, after MSE SET and
  // VERIFY; the signing key needs a VERIFY before each signature. The
  // signature waits for GET RESPONSE (61xx).
  std::string computeSignature(std::string_view apdu, unsigned char p1, unsigned char p2) {
    if (p1 != 0x9E || p2 != 0x9A) return statusWord(0x6A86);
    if (apdu.size() < 6) return statusWord(0x6700);
    const std::size_t lc = static_cast<unsigned char>(apdu[4]);
    if (lc == 0 || apdu.size() != 5 + lc) return statusWord(0x6700);
    if (keyRef_ == 0) return statusWord(0x6985);
    if (!verified_) return statusWord(0x6982);
    EVP_PKEY* key = keyRef_ == 0x82 ? keys_.auth : keys_.sign;
    const std::string_view input = apdu.substr(5, lc);
    if (keys_.applet >= 0x18 ? !(lc == 32 || lc == 48 || lc == 64)
                             : !(lc == 51 || lc == 67 || lc == 83)) {
      return statusWord(0x6A80);
    }
    std::string signature = keySign(key, input);
    if (signature.empty()) return statusWord(0x6F00);
    if (keyRef_ == 0x83) verified_ = false;
    pending_ = std::move(signature);
    return statusWord(0x6100 | (pending_.size() & 0xFF));
  }

  // GET RESPONSE 00 C0 00 00 Le: the waiting response, Le bytes of it at
  // most (00: 256).
  std::string getResponse(std::string_view apdu, unsigned char p1, unsigned char p2) {
    if (p1 != 0 || p2 != 0 || apdu.size() != 5) return statusWord(0x6A86);
    if (pending_.empty()) return statusWord(0x6985);
    const std::size_t le = apdu[4] == 0 ? 256 : static_cast<unsigned char>(apdu[4]);
    if (le > pending_.size()) return statusWord(0x6C00 | static_cast<unsigned>(pending_.size()));
    std::string part = pending_.substr(0, le);
    pending_.erase(0, le);
    if (pending_.empty()) return part + statusWord(0x9000);
    return part + statusWord(0x6100 | (pending_.size() & 0xFF));
  }

  std::string select(std::string_view apdu, unsigned char p1) {
    if (notEid_) return statusWord(0x6A82);
    if (p1 != 0x08) return statusWord(0x6A86);
    if (apdu.size() < 5) return statusWord(0x6700);
    const std::size_t lc = static_cast<unsigned char>(apdu[4]);
    if (apdu.size() != 5 + lc && apdu.size() != 6 + lc) return statusWord(0x6700);
    const auto file = files_.find(std::string(apdu.substr(5, lc)));
    if (file == files_.end()) return statusWord(0x6A82);
    selected_ = &file->second;
    return statusWord(0x9000);
  }

  std::string readBinary(std::string_view apdu, unsigned char p1, unsigned char p2) {
    if (readStatus_ != 0) return statusWord(readStatus_);
    if (selected_ == nullptr) return statusWord(0x6986);
    if (p1 & 0x80) return statusWord(0x6A86);  // short file identifiers are not offered
    if (apdu.size() != 5) return statusWord(0x6700);
    const std::size_t offset = std::size_t{p1} << 8 | p2;
    const std::size_t le = apdu[4] == 0 ? 256 : static_cast<unsigned char>(apdu[4]);
    const std::string& file = *selected_;
    if (offset >= file.size()) return statusWord(0x6B00);
    const std::size_t remaining = file.size() - offset;
    if (le > remaining) return statusWord(0x6C00 | static_cast<unsigned>(remaining));
    return file.substr(offset, le) + statusWord(0x9000);
  }

  std::map<std::string, std::string> files_;
  bool notEid_;
  unsigned readStatus_;
  Keys keys_;
  int maxTries_ = 3;
  const std::string* selected_ = nullptr;
  bool verified_ = false;
  unsigned keyRef_ = 0;
  std::string pending_;  // a response that waits for GET RESPONSE
};

bool parseNumber(const char* text, long low, long high, long& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
  out = v;
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A file's full path from the master file, in hex: 3F00 followed by one to
// seven file identifiers of four digits each.
bool parsePath(std::string_view text, std::string& out) {
  if (text.size() < 8 || text.size() > 32 || text.size() % 4 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hexDigit(text[i]), low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<char>(high << 4 | low));
  }
  return out.compare(0, 2, "\x3F\x00", 2) == 0;
}

bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    long n = 0;
    if (arg == "--not-eid" || arg == "--log-resets") {
      (arg == "--not-eid" ? o.notEid : o.logResets) = true;
      continue;
    }
    static constexpr std::string_view kWithValue[] = {
        "--reader",      "--port",        "--host",   "--identity", "--address",
        "--remove-at",   "--log",         "--delay",  "--ready",    "--connect-wait",
        "--read-status", "--silent-from", "--file",   "--listen",   "--missing",
        "--pin",         "--pin-tries",   "--applet", "--auth-key", "--sign-key"};
    if (std::find(std::begin(kWithValue), std::end(kWithValue), arg) == std::end(kWithValue)) {
      std::fprintf(stderr, "virtual_eid: unknown option %s\n", argv[i]);
      return false;
    }
    const char* v = value();
    if (v == nullptr) {
      std::fprintf(stderr, "virtual_eid: %s needs a value\n", argv[i]);
      return false;
    }
    bool ok = true;
    if (arg == "--reader") {
      ok = parseNumber(v, 0, 1, n);
      o.port = kFirstVpcdPort + static_cast<int>(n);
    } else if (arg == "--port") {
      ok = parseNumber(v, 1, 65535, n);
      o.port = static_cast<int>(n);
    } else if (arg == "--listen") {
      ok = parseNumber(v, 1, 65535, n);
      o.listenPort = static_cast<int>(n);
    } else if (arg == "--host") {
      o.host = v;
    } else if (arg == "--identity") {
      o.identityPath = v;
    } else if (arg == "--address") {
      o.addressPath = v;
    } else if (arg == "--file") {
      const char* equals = std::strchr(v, '=');
      std::string path;
      ok = equals != nullptr && equals[1] != '\0' && parsePath({v, equals}, path);
      o.files.emplace_back(path, equals == nullptr ? "" : equals + 1);
    } else if (arg == "--missing") {
      std::string path;
      ok = parsePath(v, path);
      o.missing.push_back(path);
    } else if (arg == "--remove-at") {
      ok = parseNumber(v, 1, 1000000, o.removeAt);
    } else if (arg == "--log") {
      o.logPath = v;
    } else if (arg == "--delay") {
      ok = parseNumber(v, 0, 60000, o.delayMs);
    } else if (arg == "--ready") {
      o.readyPath = v;
    } else if (arg == "--read-status") {
      char* end = nullptr;
      o.readStatus = std::strtol(v, &end, 16);
      ok = *v != '\0' && *end == '\0' && o.readStatus > 0 && o.readStatus <= 0xFFFF;
    } else if (arg == "--pin") {
      o.pin = v;
      ok = o.pin.size() >= 4 && o.pin.size() <= 12 &&
           o.pin.find_first_not_of("0123456789") == std::string::npos;
    } else if (arg == "--pin-tries") {
      ok = parseNumber(v, 0, 3, o.pinTries);
    } else if (arg == "--applet") {
      ok = std::string_view(v) == "1.7" || std::string_view(v) == "1.8";
      o.applet = std::string_view(v) == "1.8" ? 0x18 : 0x17;
    } else if (arg == "--auth-key") {
      o.authKeyPath = v;
    } else if (arg == "--sign-key") {
      o.signKeyPath = v;
    } else if (arg == "--silent-from") {
      ok = parseNumber(v, 1, 1000000, o.silentFrom);
    } else {  // --connect-wait
      ok = parseNumber(v, 0, 3600, o.connectSeconds);
    }
    if (!ok) {
      std::fprintf(stderr, "virtual_eid: bad value for %s: %s\n", argv[i - 1], v);
      return false;
    }
  }
  return true;
}

// Connects to vpcd, trying again while it does not listen yet.
int connectToReader(const Options& o) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(o.port));
  if (::inet_pton(AF_INET, o.host.c_str(), &sa.sin_addr) != 1) {
    std::fprintf(stderr, "virtual_eid: bad IPv4 address %s\n", o.host.c_str());
    return -1;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(o.connectSeconds);
  for (;;) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return fd;
    const int err = errno;
    ::close(fd);
    if (std::chrono::steady_clock::now() >= end) {
      std::fprintf(stderr, "virtual_eid: cannot reach vpcd at %s:%d: %s\n", o.host.c_str(), o.port,
                   std::strerror(err));
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Waits on 127.0.0.1 for the one vpcd reader that connects to the card.
int acceptReader(const Options& o) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server < 0) return -1;
  const int one = 1;
  ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(o.listenPort));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(server, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(server, 1) != 0) {
    std::fprintf(stderr, "virtual_eid: cannot listen on port %d: %s\n", o.listenPort,
                 std::strerror(errno));
    ::close(server);
    return -1;
  }
  int fd = -1;
  do {
    fd = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) std::fprintf(stderr, "virtual_eid: accept: %s\n", std::strerror(errno));
  ::close(server);
  return fd;
}

// vpcd writes a message's length and its payload separately, and with
// Nagle's algorithm on: the payload waits until the length is acknowledged.
// Acknowledging at once, rather than after the delayed-acknowledgement timer
// (about 40 ms), keeps a command from waiting that long. The mode does not
// last, so it is set again before each read.
bool readFull(int fd, char* buf, std::size_t n) {
  const int one = 1;
  while (n > 0) {
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    const ssize_t r = ::read(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool sendFull(int fd, const char* buf, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::send(fd, buf, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// One vpcd message: two bytes of length, big-endian, then the payload.
bool sendMessage(int fd, std::string_view payload) {
  std::string msg;
  msg.push_back(static_cast<char>(payload.size() >> 8));
  msg.push_back(static_cast<char>(payload.size() & 0xFF));
  msg.append(payload);
  return sendFull(fd, msg.data(), msg.size());
}

void appendLine(int fd, const std::string& line) {
  if (fd < 0) return;
  // One write per line, on a file opened for appending.
  const ssize_t r = ::write(fd, line.data(), line.size());
  if (r != static_cast<ssize_t>(line.size())) {
    // A lost log line would make the tests that read the log lie.
    std::fprintf(stderr, "virtual_eid: cannot write the log: %s\n", std::strerror(errno));
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      usage();
      return 0;
    }
    if (arg == "--print-identity" || arg == "--print-address") {
      const std::string f = arg == "--print-identity" ? defaultIdentity() : defaultAddress();
      return std::fwrite(f.data(), 1, f.size(), stdout) == f.size() ? 0 : 1;
    }
  }
  if (!parseOptions(argc, argv, o)) {
    std::fputs("virtual_eid: --help lists the options\n", stderr);
    return 2;
  }

  // --identity and --address are the files 3F00 DF01 4031 and 4033.
  const std::string identityPath("\x3F\x00\xDF\x01\x40\x31", 6);
  const std::string addressPath("\x3F\x00\xDF\x01\x40\x33", 6);
  const std::string tokenInfoPath("\x3F\x00\xDF\x00\x50\x32", 6);
  std::map<std::string, std::string> files{{identityPath, defaultIdentity()},
                                           {addressPath, defaultAddress()},
                                           {tokenInfoPath, tokenInfo(kChipSerial)}};
  if (!o.addressPath.empty()) o.files.insert(o.files.begin(), {addressPath, o.addressPath});
  if (!o.identityPath.empty()) o.files.insert(o.files.begin(), {identityPath, o.identityPath});
  std::map<std::string, bool> given;
  for (const auto& [path, name] : o.files) {
    if (std::exchange(given[path], true)) {
      std::fprintf(stderr, "virtual_eid: the file %s is given twice\n", hex(path).c_str());
      return 2;
    }
    if (!readWholeFile(name, files[path])) {
      std::fprintf(stderr, "virtual_eid: cannot read %s\n", name.c_str());
      return 2;
    }
    // READ BINARY addresses 15 bits of offset: 32 KiB is what a reader reaches.
    if (files[path].size() > 0x8000) {
      std::fputs("virtual_eid: a file may hold at most 32768 bytes\n", stderr);
      return 2;
    }
  }
  for (const std::string& path : o.missing) files.erase(path);
  int logFd = -1;
  if (!o.logPath.empty()) {
    logFd = ::open(o.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0) {
      std::fprintf(stderr, "virtual_eid: cannot open %s: %s\n", o.logPath.c_str(),
                   std::strerror(errno));
      return 2;
    }
  }

  const int fd = o.listenPort > 0 ? acceptReader(o) : connectToReader(o);
  if (fd < 0) return 1;

  Keys keys;
  keys.pin = o.pin;
  keys.tries = static_cast<int>(o.pinTries);
  keys.applet = static_cast<unsigned>(o.applet);
  for (const auto& [path, key] :
       {std::pair{&o.authKeyPath, &keys.auth}, std::pair{&o.signKeyPath, &keys.sign}}) {
    if (path->empty()) continue;
    *key = readKey(*path);
    const int kind = *key == nullptr ? 0 : EVP_PKEY_get_base_id(*key);
    if (kind != (keys.applet >= 0x18 ? EVP_PKEY_EC : EVP_PKEY_RSA)) {
      std::fprintf(stderr, "virtual_eid: %s is no %s key\n", path->c_str(),
                   keys.applet >= 0x18 ? "EC" : "RSA");
      return 2;
    }
  }
  Card card(std::move(files), o.notEid, static_cast<unsigned>(o.readStatus), keys);
  bool readyMade = false;
  const auto ready = [&] {
    if (readyMade || o.readyPath.empty()) return;
    readyMade = true;
    const int r = ::open(o.readyPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (r >= 0) ::close(r);
  };
  long commands = 0;
  int atrsAfterPowerOn = -1;  // ATR requests since the first power-on; -1 before it
  for (;;) {
    char header[2];
    if (!readFull(fd, header, 2)) break;  // the reader went away
    const std::size_t size = static_cast<std::size_t>(static_cast<unsigned char>(header[0])) << 8 |
                             static_cast<unsigned char>(header[1]);
    std::string payload(size, '\0');
    if (!readFull(fd, payload.data(), size)) break;

    if (size == 1) {
      switch (static_cast<unsigned char>(payload[0])) {
        case kPowerOn:
          if (atrsAfterPowerOn < 0) atrsAfterPowerOn = 0;
          card.reset();
          break;
        case kReset:
          card.reset();
          if (o.logResets) appendLine(logFd, "reset\n");
          break;
        case kGetAtr:
          if (!sendMessage(fd, std::string_view(reinterpret_cast<const char*>(kAtr), sizeof kAtr)))
            return 0;
          // The ATR that follows power-on completes the insertion; the one
          // after it comes from the reader's next poll, when the card is
          // known to be in.
          if (atrsAfterPowerOn >= 0 && atrsAfterPowerOn < 2 && ++atrsAfterPowerOn == 2) ready();
          break;
        case kPowerOff:
        default:
          break;
      }
      continue;
    }

    // A command comes from a program connected to the card: the card is in
    // for pcscd too. While programs read the card back to back, pcscd's
    // poll may never ask for the ATR again.
    if (atrsAfterPowerOn >= 0) ready();
    ++commands;
    if (commands == o.removeAt) {
      appendLine(logFd, hex(payload) + " removed\n");
      ::close(fd);
      return 0;
    }
    if (o.silentFrom > 0 && commands >= o.silentFrom) {
      appendLine(logFd, hex(payload) + " silent\n");
      continue;  // the reader waits for an answer that never comes
    }
    if (o.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.delayMs));
    const std::string reply = card.answer(payload);
    // Logged before answering, so that the log is whole once the reader
    // has the answer.
    appendLine(logFd, hex(payload) + " " + hex(reply) + "\n");
    if (!sendMessage(fd, reply)) break;
  }
  ::close(fd);
  return 0;
}
