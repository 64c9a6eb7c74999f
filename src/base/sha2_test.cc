#include "base/sha2.h"

#include <gtest/gtest.h>

namespace ordivex {
namespace {

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 0xF]);
  }
  return out;
}

// FIPS 180-2's examples of "abc", and DigestInfo as RFC 8017 section 9.2
// lists its prefixes.
TEST(Sha2Test, KnownHashesAndTheirDigestInfo) {
  EXPECT_EQ(hex(sha2(HashAlgorithm::sha256, "abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(sha2(HashAlgorithm::sha384, "abc")),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
            "8086072ba1e7cc2358baeca134c825a7");
  EXPECT_EQ(hex(sha2(HashAlgorithm::sha512, "abc")),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  for (const HashAlgorithm a :
       {HashAlgorithm::sha256, HashAlgorithm::sha384, HashAlgorithm::sha512}) {
    EXPECT_EQ(sha2(a, "").size(), hashSize(a));
    EXPECT_EQ(hashByName(hashName(a)), a);
  }
  EXPECT_EQ(hashByName("sha256"), std::nullopt);
  EXPECT_EQ(hex(digestInfo(HashAlgorithm::sha256, "")), "3031300d060960864801650304020105000420");
  EXPECT_EQ(hex(digestInfo(HashAlgorithm::sha384, "")), "3041300d060960864801650304020205000430");
  EXPECT_EQ(hex(digestInfo(HashAlgorithm::sha512, "")), "3051300d060960864801650304020305000440");
}

}  // namespace
}  // namespace ordivex
