/*
 * Supplies the pairing token: the stored one when the file has usable content, otherwise a fresh
 * random one that is then written for the next start. Only a failing random source is reported to
 * the caller.
 */
#include "token_store.h"

#include <sys/random.h>

#include <cerrno>

#include "config_dir.h"
#include "file_io.h"
#include "path_join.h"
#include "sys_error.h"
#include "trim.h"

namespace ordivex {

namespace {

constexpr std::size_t kTokenBytes = 24;

}  // namespace

std::string hexLower(const unsigned char* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // The high nibble comes first: 0xAF gives "a", then "f".
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

Expected<std::string> newToken() {
  unsigned char bytes[kTokenBytes];
  // getentropy fills the whole buffer or fails, and accepts at most 256 bytes per call.
  if (::getentropy(bytes, sizeof bytes) != 0) return fail(systemReason(errno));
  return hexLower(bytes, sizeof bytes);
}

Expected<TokenFile> loadOrCreateTokenIn(const std::string& dir) {
  TokenFile result;
  result.path = joinPath({dir, "token"});
  // An unreadable file and one with only white space both fall through to a new token, which
  // replaces the file if it can be stored.
  if (const Expected<std::string> content = readWholeFile(result.path)) {
    const std::string_view trimmed = trimSpace(*content);
    if (!trimmed.empty()) {
      result.token = std::string(trimmed);
      return result;
    }
  }
  Expected<std::string> fresh = newToken();
  if (!fresh) return fail(fresh.error());
  result.token = std::move(*fresh);
  // Failures to store leave the token for this run only.
  if (makeDirs(dir, 0700)) {
    (void)writeFileAtomically(result.path, result.token, 0600, OldMode::drop);
  }
  return result;
}

Expected<TokenFile> loadOrCreateToken() { return loadOrCreateTokenIn(configDir()); }

}  // namespace ordivex
