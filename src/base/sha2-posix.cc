#include <openssl/evp.h>

#include "base/sha2.h"

namespace ordivex {

std::string sha2(HashAlgorithm algorithm, std::string_view bytes) {
  const EVP_MD* md = algorithm == HashAlgorithm::sha256   ? EVP_sha256()
                     : algorithm == HashAlgorithm::sha384 ? EVP_sha384()
                                                          : EVP_sha512();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &size, md, nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace ordivex
