#include "token.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "config_dir.h"
#include "file_io.h"
#include "log.h"
#include "path_join.h"
#include "sys_error.h"
#include "trim.h"

namespace ordivex {

namespace {

constexpr std::size_t kTokenBytes = 24;

// Writes content to path through a temporary file renamed over it. mkstemp
// creates the file with mode 0600 (less the umask) before any byte of the
// secret reaches it.
void storeAtomically(const std::string& dir, const std::string& path, std::string_view content) {
  std::string tmp = joinPath({dir, ".token-XXXXXX"});
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return;
  bool ok = writeAll(fd, content);
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
}

}  // namespace

std::string hexLower(const unsigned char* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

TokenFile loadOrCreateTokenIn(const std::string& dir) {
  TokenFile result;
  result.path = joinPath({dir, "token"});
  std::string content;
  if (readWholeFile(result.path, content)) {
    const std::string_view trimmed = trimSpace(content);
    if (!trimmed.empty()) {
      result.token = std::string(trimmed);
      return result;
    }
  }
  unsigned char bytes[kTokenBytes];
  if (::getentropy(bytes, sizeof bytes) != 0) {
    logFatal("[ordivex] génération du jeton impossible : " + systemReason(errno));
  }
  result.token = hexLower(bytes, sizeof bytes);
  (void)makeDirs(dir, 0700);  // a failure shows when the file is stored
  storeAtomically(dir.empty() ? "." : dir, result.path, result.token);
  return result;
}

TokenFile loadOrCreateToken() { return loadOrCreateTokenIn(configDir()); }

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    // An empty asm that claims to change diff: the compiler can no longer
    // prove that the loop may stop early once diff is non-zero.
    __asm__ __volatile__("" : "+r"(diff));
  }
  return diff == 0;
}

bool tokenOK(const Request& req, bool allowNoToken, std::string_view pairingToken) {
  if (allowNoToken) return true;
  const auto it = req.find(http::field::authorization);
  if (it == req.end()) return false;
  const std::string_view value(it->value().data(), it->value().size());
  constexpr std::string_view kScheme = "Bearer ";
  if (value.size() < kScheme.size() || value.substr(0, kScheme.size()) != kScheme) return false;
  return constantTimeEqual(value.substr(kScheme.size()), pairingToken);
}

}  // namespace ordivex
