#include <windows.h>
// After windows.h.
#include <bcrypt.h>

#include "base/sha2.h"

namespace ordivex {

std::string sha2(HashAlgorithm algorithm, std::string_view bytes) {
  const wchar_t* name = algorithm == HashAlgorithm::sha256   ? BCRYPT_SHA256_ALGORITHM
                        : algorithm == HashAlgorithm::sha384 ? BCRYPT_SHA384_ALGORITHM
                                                             : BCRYPT_SHA512_ALGORITHM;
  BCRYPT_ALG_HANDLE provider = nullptr;
  if (BCryptOpenAlgorithmProvider(&provider, name, nullptr, 0) < 0) return {};
  std::string out(hashSize(algorithm), '\0');
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
  ok = ok && BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                            static_cast<ULONG>(bytes.size()), 0) >= 0;
  ok = ok && BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(out.data()),
                              static_cast<ULONG>(out.size()), 0) >= 0;
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(provider, 0);
  return ok ? out : std::string();
}

}  // namespace ordivex
