#include "base/sha2.h"

namespace ordivex {

std::size_t hashSize(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::sha256:
      return 32;
    case HashAlgorithm::sha384:
      return 48;
    case HashAlgorithm::sha512:
      return 64;
  }
  return 0;
}

std::string_view hashName(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::sha256:
      return "SHA-256";
    case HashAlgorithm::sha384:
      return "SHA-384";
    case HashAlgorithm::sha512:
      return "SHA-512";
  }
  return "";
}

std::optional<HashAlgorithm> hashByName(std::string_view name) {
  for (const HashAlgorithm a :
       {HashAlgorithm::sha256, HashAlgorithm::sha384, HashAlgorithm::sha512}) {
    if (hashName(a) == name) return a;
  }
  return std::nullopt;
}

std::string digestInfo(HashAlgorithm algorithm, std::string_view hash) {
  using namespace std::string_view_literals;
  // SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING hash }.
  std::string_view prefix;
  switch (algorithm) {
    case HashAlgorithm::sha256:
      prefix = "\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20"sv;
      break;
    case HashAlgorithm::sha384:
      prefix = "\x30\x41\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x02\x05\x00\x04\x30"sv;
      break;
    case HashAlgorithm::sha512:
      prefix = "\x30\x51\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x03\x05\x00\x04\x40"sv;
      break;
  }
  std::string out(prefix);
  out.append(hash);
  return out;
}

}  // namespace ordivex
