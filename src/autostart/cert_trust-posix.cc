#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "autostart/autostart_texts.h"
#include "autostart/cert_trust.h"
#include "autostart/tool.h"
#include "base/file_io.h"
#include "base/path_join.h"
#include "config/config_path.h"

namespace ordivex {

namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The base64 text between a PEM's BEGIN and END lines, white space removed.
std::string pemBody(std::string_view pem) {
  const std::size_t begin = pem.find("-----BEGIN CERTIFICATE-----");
  if (begin == std::string_view::npos) return {};
  const std::size_t start = pem.find('\n', begin);
  const std::size_t end = pem.find("-----END CERTIFICATE-----", begin);
  if (start == std::string_view::npos || end == std::string_view::npos || end < start) return {};
  std::string out;
  for (const char c : pem.substr(start, end - start)) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') out += c;
  }
  return out;
}

Expected<void> runOK(const std::vector<std::string>& argv) {
  const Expected<ToolAnswer> a = runTool(argv, kTrustToolLimit);
  if (!a) return fail(a.error());
  if (a->status != 0) return fail(commandLine(argv) + ": exit status " + std::to_string(a->status));
  return {};
}

// certutil -L of our entry: its output, or nothing when there is none.
Expected<std::optional<std::string>> nssEntry(const std::string& db) {
  const Expected<ToolAnswer> a =
      runTool({"certutil", "-L", "-d", db, "-n", kNssNickname, "-a"}, kTrustToolLimit);
  if (!a) return fail(a.error());
  if (a->status != 0) return std::optional<std::string>();
  return std::optional<std::string>(a->output);
}

}  // namespace

std::string certificatePath() { return joinPath({configDir(), "loopback.crt"}); }

std::string nssDatabase(std::string_view home) {
  return "sql:" + joinPath({std::string(home), ".pki", "nssdb"});
}

Expected<std::string> trustInNss(std::string_view home, std::string_view crt) {
  const std::string file(crt);
  if (!exists(file)) return certificateMissingLine(crt);
  if (!onPath("certutil")) return std::string(kNoCertutilLine);
  const std::string folder = joinPath({std::string(home), ".pki", "nssdb"});
  const std::string db = nssDatabase(home);
  if (!exists(joinPath({folder, "cert9.db"}))) {
    if (auto made = makeDirs(folder, 0700); !made) return fail(made.error());
    if (auto r = runOK({"certutil", "-N", "-d", db, "--empty-password"}); !r)
      return fail(r.error());
  }
  // One entry of ours: an older certificate under the nickname goes first.
  for (int i = 0; i < 8; ++i) {
    const auto entry = nssEntry(db);
    if (!entry) return fail(entry.error());
    if (!*entry) break;
    if (auto r = runOK({"certutil", "-D", "-d", db, "-n", kNssNickname}); !r)
      return fail(r.error());
  }
  if (auto r = runOK({"certutil", "-A", "-d", db, "-n", kNssNickname, "-t", "P,,", "-i", file});
      !r) {
    return fail(r.error());
  }
  return nssTrustedLine(db, file);
}

Expected<std::string> untrustInNss(std::string_view home) {
  const std::string db = nssDatabase(home);
  if (!exists(joinPath({std::string(home), ".pki", "nssdb", "cert9.db"}))) {
    return std::string();
  }
  if (!onPath("certutil")) {
    return nssUncheckedLine(db);
  }
  bool removed = false;
  for (int i = 0; i < 8; ++i) {
    const auto entry = nssEntry(db);
    if (!entry) return fail(entry.error());
    if (!*entry) break;
    if (auto r = runOK({"certutil", "-D", "-d", db, "-n", kNssNickname}); !r)
      return fail(r.error());
    removed = true;
  }
  if (!removed) return std::string();
  return nssUntrustedLine(db);
}

Expected<TrustState> nssTrust(std::string_view home, std::string_view crt,
                              std::chrono::milliseconds limit) {
  const std::string db = nssDatabase(home);
  if (!exists(joinPath({std::string(home), ".pki", "nssdb", "cert9.db"}))) {
    return TrustState::notTrusted;
  }
  if (!onPath("certutil")) return TrustState::noTool;
  const Expected<ToolAnswer> a =
      runTool({"certutil", "-L", "-d", db, "-n", kNssNickname, "-a"}, limit);
  if (!a) return fail(a.error());
  if (a->status != 0) return TrustState::notTrusted;
  const Expected<std::string> file = readWholeFile(std::string(crt));
  if (!file) return fail(file.error());
  const std::string ours = pemBody(*file);
  return !ours.empty() && ours == pemBody(a->output) ? TrustState::trusted
                                                     : TrustState::otherCertificate;
}

Expected<std::string> trustInKeychain(std::string_view home, std::string_view crt) {
  const std::string file(crt);
  if (!exists(file)) return certificateMissingLine(crt);
  const std::string keychain =
      joinPath({std::string(home), "Library", "Keychains", "login.keychain-db"});
  if (auto r = runOK(
          {"security", "add-trusted-cert", "-r", "trustAsRoot", "-p", "ssl", "-k", keychain, file});
      !r) {
    return fail(r.error());
  }
  return keychainTrustedLine(keychain, file);
}

Expected<std::string> untrustInKeychain(std::string_view crt) {
  const std::string file(crt);
  if (!exists(file)) {
    return std::string();
  }
  // Not trusted (install never got the user's consent): nothing to take back.
  const Expected<TrustState> now = keychainTrust(file, kTrustToolLimit);
  if (!now) return fail(now.error());
  if (*now != TrustState::trusted) return std::string();
  const std::vector<std::string> argv{"security", "remove-trusted-cert", file};
  const Expected<ToolAnswer> a = runTool(argv, kTrustToolLimit);
  if (!a) return fail(a.error());
  if (a->status != 0) {
    return fail(commandLine(argv) + ": exit status " + std::to_string(a->status));
  }
  return keychainUntrustedLine(file);
}

Expected<TrustState> keychainTrust(std::string_view crt, std::chrono::milliseconds limit) {
  if (!onPath("security")) return TrustState::noTool;
  const Expected<ToolAnswer> a =
      runTool({"security", "verify-cert", "-p", "ssl", "-c", std::string(crt)}, limit);
  if (!a) return fail(a.error());
  return a->status == 0 ? TrustState::trusted : TrustState::notTrusted;
}

}  // namespace ordivex
