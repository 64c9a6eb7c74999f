/*
 * Supplies the pairing token, reusing the stored one when its text is valid and otherwise making a
 * random one. Reading goes through the ConfigFolder, whose answer also decides whether a new token
 * may be written back. Storage trouble ends in a warning and a usable token, while a failing
 * random source is returned as an error.
 */
#include "config/token_store.h"

#include <cerrno>

#include "base/file_io.h"
#include "base/path_join.h"
#include "base/random_bytes.h"
#include "base/sys_error.h"
#include "base/trim.h"
#include "config/config_texts.h"

namespace ordivex {

namespace {

constexpr std::size_t kTokenBytes = 24;
constexpr std::size_t kTokenFileCap = 4096;

}  // namespace

std::string hexLower(const unsigned char* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // Zero nibbles are written too, so 0x0A becomes "0a" and the text is exactly twice as long as
    // the input.
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

bool isTokenText(std::string_view text) {
  return text.size() >= 32 && text.size() <= 128 &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

Expected<std::string> newToken() {
  unsigned char bytes[kTokenBytes];
  if (auto r = randomBytes(bytes, sizeof bytes); !r) return fail(r.error());
  return hexLower(bytes, sizeof bytes);
}

Expected<TokenFile> loadOrCreateTokenIn(const ConfigFolder& folder, Warnings& warnings) {
  using Kind = FileRefusal::Kind;
  TokenFile result;
  result.path = joinPath({folder.path(), "token"});
  bool store = folder.trusted();
  const Expected<std::string, FileRefusal> content =
      folder.read("token", kTokenFileCap, 077, warnings);
  if (content) {
    const std::string_view trimmed = trimSpace(*content);
    if (isTokenText(trimmed)) {
      result.token = std::string(trimmed);
      return result;
    }
    // A blank file leads to a new token without this warning.
    if (!trimmed.empty()) warnings.push_back(warning::tokenMalformed(result.path));
  } else if (content.error().kind == Kind::refused) {
    warnings.push_back(warning::tokenUnreadable(result.path, content.error().reason));
  } else if (content.error().kind == Kind::untrusted) {
    warnings.push_back(warning::tokenUntrusted(result.path, content.error().reason));
    // Stops the write below for an untrusted file even when the folder itself is trusted.
    store = false;
  }
  Expected<std::string> fresh = newToken();
  if (!fresh) return fail(fresh.error());
  result.token = std::move(*fresh);
  if (!store) return result;
  Expected<void> stored = makeDirs(folder.path(), 0700);
  // A failure of either step ends up in stored, so one warning covers both and the token is still
  // returned.
  if (stored) stored = writeFileAtomically(result.path, result.token, 0600, OldMode::drop);
  if (!stored) warnings.push_back(warning::tokenNotSaved(stored.error().text));
  return result;
}

}  // namespace ordivex
