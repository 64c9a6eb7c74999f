// The files that testing/virtual_eid serves with --file, read back through the
// real pcscd with plain PC/SC commands, as a card reader program would.
#include <gtest/gtest.h>
#include <winscard.h>

#include <cstdint>
#include <string>
#include <vector>

#include "service_process.h"
#include "virtual_card.h"

namespace ordivex::testing {
namespace {

// A connection to the card in the first vpcd reader, on T=0.
class Connection {
 public:
  Connection() {
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_) != SCARD_S_SUCCESS)
      return;
    char reader[] = "Virtual PCD 00 00";
    DWORD protocol = 0;
    connected_ = SCardConnect(context_, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0, &card_,
                              &protocol) == SCARD_S_SUCCESS;
  }
  ~Connection() {
    if (connected_) SCardDisconnect(card_, SCARD_LEAVE_CARD);
    SCardReleaseContext(context_);
  }
  bool connected() const { return connected_; }

  // The response to a command APDU: data, SW1, SW2; empty when it failed.
  std::string transmit(const std::string& apdu) {
    unsigned char response[258];
    DWORD size = sizeof response;
    if (SCardTransmit(card_, SCARD_PCI_T0, reinterpret_cast<const unsigned char*>(apdu.data()),
                      static_cast<DWORD>(apdu.size()), nullptr, response, &size) != SCARD_S_SUCCESS)
      return {};
    return std::string(reinterpret_cast<const char*>(response), size);
  }

  static unsigned statusWord(const std::string& response) {
    if (response.size() < 2) return 0;
    return static_cast<unsigned char>(response[response.size() - 2]) << 8 |
           static_cast<unsigned char>(response.back());
  }

  // SELECT by path from the master file.
  unsigned select(const std::string& path) {
    return statusWord(
        transmit(std::string("\x00\xA4\x08\x0C", 4) + static_cast<char>(path.size()) + path));
  }

  std::string readBinary(std::size_t offset, unsigned char le) {
    return transmit(std::string("\x00\xB0", 2) + static_cast<char>(offset >> 8) +
                    static_cast<char>(offset & 0xFF) + static_cast<char>(le));
  }

  // The selected file, read in blocks of 256 bytes until the card answers
  // 6B00; a 6CXX answer is asked again with Le XX. False on another answer.
  bool readAll(std::string& out) {
    out.clear();
    for (int blocks = 0; blocks < 200; ++blocks) {
      std::string r = readBinary(out.size(), 0);
      if (statusWord(r) == 0x6B00) return true;
      if ((statusWord(r) & 0xFF00) == 0x6C00) r = readBinary(out.size(), r.back());
      if (statusWord(r) != 0x9000) return false;
      out.append(r, 0, r.size() - 2);
    }
    return false;
  }

 private:
  SCARDCONTEXT context_ = 0;
  SCARDHANDLE card_ = 0;
  bool connected_ = false;
};

std::string pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  std::uint32_t x = seed;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

TEST(VirtualEidFiles, ServesEachFileByteForByteThroughPcscd) {
  ASSERT_TRUE(besidePrivatePcscd()) << "run through tests/with_pcscd.sh";
  TempDir dir;
  struct File {
    std::string path;  // as --file takes it
    std::string pathBytes;
    std::string content;
  };
  const std::vector<File> files = {
      // A photo of 12 blocks, the last one short.
      {"3F00DF014035", std::string("\x3F\x00\xDF\x01\x40\x35", 6), pattern(2966, 1)},
      // Another folder, digits in lower case; the largest file whose end a
      // reader finds (READ BINARY's offset stops at 7FFF).
      {"3f00df00503c", std::string("\x3F\x00\xDF\x00\x50\x3C", 6), pattern(0x7FFF, 2)},
      // Takes the place of the default identity file.
      {"3F00DF014031", std::string("\x3F\x00\xDF\x01\x40\x31", 6), tlv({{7, "Dupont"}})},
      // An empty file, and a path of one level under the master file.
      {"3F002F00", std::string("\x3F\x00\x2F\x00", 4), ""},
  };
  std::vector<std::string> args;
  for (const File& f : files) {
    const std::string name = dir.path() + "/" + f.path;
    writeFile(name, f.content);
    args.insert(args.end(), {"--file", f.path + "=" + name});
  }
  VirtualCard card(dir, 0, args);
  ASSERT_TRUE(card.waitReady()) << card.stderrText();
  Connection c;
  ASSERT_TRUE(c.connected());

  for (const File& f : files) {
    SCOPED_TRACE(f.path);
    ASSERT_EQ(c.select(f.pathBytes), 0x9000u);
    std::string read;
    ASSERT_TRUE(c.readAll(read));
    EXPECT_EQ(read.size(), f.content.size());
    EXPECT_TRUE(read == f.content);
    // At the end, and past it: 6B00; near the end, the count that is left.
    EXPECT_EQ(Connection::statusWord(c.readBinary(f.content.size(), 1)), 0x6B00u);
    if (f.content.size() < 0x7000) {
      EXPECT_EQ(Connection::statusWord(c.readBinary(f.content.size() + 300, 1)), 0x6B00u);
    }
    if (!f.content.empty()) {
      EXPECT_EQ(c.readBinary(f.content.size() - 1, 2), std::string("\x6C\x01", 2));
    }
  }
  // The address file keeps its default content; a path not given is not found.
  EXPECT_EQ(c.select(std::string("\x3F\x00\xDF\x01\x40\x33", 6)), 0x9000u);
  EXPECT_EQ(c.select(std::string("\x3F\x00\xDF\x01\x40\x36", 6)), 0x6A82u);
  EXPECT_EQ(c.select(std::string("\x3F\x00\xDF\x00", 4)), 0x6A82u);
}

}  // namespace
}  // namespace ordivex::testing
