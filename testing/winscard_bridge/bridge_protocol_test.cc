// The bridge's wire format. Built for Linux and for Windows (run under
// Wine): both ends must read and write the same bytes.
#include "bridge_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace winscard_bridge {
namespace {

using namespace std::string_literals;

TEST(BridgeProtocol, WritesLittleEndianFieldsBehindTheLength) {
  Writer w;
  w.u8(0x0A).u32(0x01020304).u64(0x1122334455667788ULL).bytes("a\0b"s);
  // The s suffix makes the joined literal a std::string, so its NULs count. The pieces stay apart
  // because a hex escape runs on through any hex digits: \x00 directly before a would be read as
  // one escape.
  EXPECT_EQ(w.body(),
            "\x0A"
            "\x04\x03\x02\x01"
            "\x88\x77\x66\x55\x44\x33\x22\x11"
            "\x03\x00\x00\x00"
            "a\0b"s);
  // The body is 1 + 4 + 8 + 4 + 3 = 20 bytes, 0x14; the length does not count its own four bytes.
  EXPECT_EQ(w.frame(), "\x14\x00\x00\x00"s + w.body());
}

TEST(BridgeProtocol, ReadsBackWhatWasWritten) {
  Writer w;
  w.u8(0xFF).u32(0).u32(0xFFFFFFFF).u64(0).u64(~0ULL).bytes("").bytes("\0\xFF\0"s);
  // The reader only views the writer's body, so w must outlive r and stay unchanged.
  Reader r(w.body());
  EXPECT_EQ(r.u8(), 0xFF);
  EXPECT_EQ(r.u32(), 0u);
  EXPECT_EQ(r.u32(), 0xFFFFFFFFu);
  EXPECT_EQ(r.u64(), 0u);
  EXPECT_EQ(r.u64(), ~0ULL);
  EXPECT_EQ(r.bytes(), "");
  EXPECT_EQ(r.bytes(), "\0\xFF\0"s);
  EXPECT_TRUE(r.finish());
}

// Every cut of a well-formed body fails, and no read goes past the end.
TEST(BridgeProtocol, RejectsEveryTruncatedBody) {
  Writer w;
  w.u8(5).u64(42).bytes("Virtual PCD 00 00").u32(2).u32(3);
  const std::string body = w.body();
  // The full 38 bytes are left out because they parse. At n = 37 only the last u32 fails, with
  // three bytes left.
  for (std::size_t n = 0; n < body.size(); ++n) {
    Reader r(std::string_view(body).substr(0, n));
    r.u8();
    r.u64();
    r.bytes();
    r.u32();
    r.u32();
    EXPECT_FALSE(r.ok()) << "cut at " << n;
    EXPECT_FALSE(r.finish()) << "cut at " << n;
  }
}

TEST(BridgeProtocol, ACountBeyondTheBodyFailsThisAndLaterReads) {
  const std::string body =
      "\x10\x00\x00\x00"
      "abc"
      "\x01\x00\x00\x00"s;
  Reader r(body);
  EXPECT_EQ(r.bytes(), "");
  EXPECT_FALSE(r.ok());
  // Seven bytes remain after the count of 16, enough for a u32; the 0 comes from the failure being
  // remembered.
  EXPECT_EQ(r.u32(), 0u);
  EXPECT_FALSE(r.finish());
}

TEST(BridgeProtocol, LeftoverBytesFailFinish) {
  const std::string body = "\x01\x02"s;
  Reader r(body);
  EXPECT_EQ(r.u8(), 1);
  EXPECT_TRUE(r.ok());
  EXPECT_FALSE(r.finish());
}

TEST(BridgeProtocol, BodyLengthIsBounded) {
  const struct {
    unsigned char header[4];
    std::optional<std::uint32_t> length;
  } cases[] = {
      {{0, 0, 0, 0}, 0u},
      {{0x34, 0x12, 0, 0}, 0x1234u},
      {{0, 0, 0x10, 0}, kMaxBody},
      {{1, 0, 0x10, 0}, std::nullopt},
      {{0xFF, 0xFF, 0xFF, 0xFF}, std::nullopt},
  };
  // 0x10 in the third byte is 1 << 20, exactly kMaxBody and still accepted; one more is refused.
  for (const auto& c : cases) {
    EXPECT_EQ(bodyLength(c.header), c.length) << int(c.header[0]) << " " << int(c.header[2]);
  }
}

TEST(BridgeProtocol, MultiStrings) {
  const struct {
    std::string names;
    bool valid;
  } cases[] = {
      {"\0"s, true},    {"a\0\0"s, true}, {"Virtual PCD 00 00\0Virtual PCD 00 01\0\0"s, true},
      {""s, false},     {"a"s, false},    {"a\0"s, false},
      {"a\0b"s, false},
  };
  // A lone NUL passes by its size of 1, while "a\0" lacks the closing second NUL.
  for (const auto& c : cases) {
    EXPECT_EQ(isMultiString(c.names), c.valid) << c.names.size();
  }
}

}  // namespace
}  // namespace winscard_bridge
