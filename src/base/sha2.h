// The SHA-2 hashes the card's signatures use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ordivex {

enum class HashAlgorithm { sha256, sha384, sha512 };

// 32, 48 or 64.
std::size_t hashSize(HashAlgorithm algorithm);

// "SHA-256", "SHA-384", "SHA-512".
std::string_view hashName(HashAlgorithm algorithm);
// The algorithm of one of those names, exactly as written.
std::optional<HashAlgorithm> hashByName(std::string_view name);

// The DER DigestInfo of a hash of that algorithm (RFC 8017, section 9.2):
// the algorithm's prefix, then the hash.
std::string digestInfo(HashAlgorithm algorithm, std::string_view hash);

// The hash of the bytes. One definition per system family (OpenSSL's EVP;
// Windows' CNG).
std::string sha2(HashAlgorithm algorithm, std::string_view bytes);

}  // namespace ordivex
