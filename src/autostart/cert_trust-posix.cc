/*
 * Trusts one certificate, checks that trust and takes it back, by running certutil on an NSS
 * database or security on a login keychain. Steps that must succeed go through runOK, where a
 * non-zero exit is a failure; look-ups call runTool themselves, because there a non-zero exit is
 * an answer. A successful result carries the line to show, empty when there is nothing to say. The
 * two functions for the service's start look at the trust or act on a new certificate through the
 * same steps as install, and turn a failed attempt into a log line.
 */
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "autostart/autostart_texts.h"
#include "autostart/cert_trust.h"
#include "autostart/tool.h"
#include "base/file_io.h"
#include "base/path_join.h"
#include "config/config_path.h"

namespace ordivex {

namespace {

// Every stat failure counts as absent, a folder that may not be searched as much as a missing
// file.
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
  // An END on the same line as BEGIN puts end before start; without this test the subtraction
  // below would wrap around.
  if (start == std::string_view::npos || end == std::string_view::npos || end < start) return {};
  std::string out;
  // Dropping white space lets two copies with other line lengths or CRLF endings compare equal:
  // "MIIB\r\nBB==\n" becomes "MIIBBB==".
  for (const char c : pem.substr(start, end - start)) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') out += c;
  }
  return out;
}

// The tool's own output is not passed on; the error names the command and its status, as in
// "certutil -N ...: exit status 3".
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
  // A missing certificate or a missing certutil is a successful result with an explaining line, so
  // callers must not read success as "trusted".
  if (!exists(file)) return certificateMissingLine(crt);
  if (!onPath("certutil")) return std::string(kNoCertutilLine);
  const std::string folder = joinPath({std::string(home), ".pki", "nssdb"});
  const std::string db = nssDatabase(home);
  // cert9.db is the certificate file of the "sql:" format. Creating only when it is absent keeps
  // the user's existing database and its other entries.
  if (!exists(joinPath({folder, "cert9.db"}))) {
    if (auto made = makeDirs(folder, 0700); !made) return fail(made.error());
    if (auto r = runOK({"certutil", "-N", "-d", db, "--empty-password"}); !r)
      return fail(r.error());
  }
  // One entry of ours: an older certificate under the nickname goes first.
  for (int i = 0; i < 8; ++i) {
    // Looking again after each deletion also clears duplicates under the nickname, and the bound
    // of eight ends the loop if an entry never goes away. With one old entry the calls are -L, -D,
    // -L, then -A.
    const auto entry = nssEntry(db);
    if (!entry) return fail(entry.error());
    if (!*entry) break;
    if (auto r = runOK({"certutil", "-D", "-d", db, "-n", kNssNickname}); !r)
      return fail(r.error());
  }
  // The three trust fields are SSL, e-mail and object signing. P in the first alone trusts this
  // certificate as an SSL peer, not as an authority that could vouch for others.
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
  // Set only after a deletion succeeded, so that a database without our entry gives the empty
  // line.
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
  // Tested before certutil is looked for: without a database the answer is notTrusted even where
  // the tool is absent.
  if (!exists(joinPath({std::string(home), ".pki", "nssdb", "cert9.db"}))) {
    return TrustState::notTrusted;
  }
  if (!onPath("certutil")) return TrustState::noTool;
  // Same command as nssEntry, but under the caller's limit instead of kTrustToolLimit.
  const Expected<ToolAnswer> a =
      runTool({"certutil", "-L", "-d", db, "-n", kNssNickname, "-a"}, limit);
  if (!a) return fail(a.error());
  if (a->status != 0) return TrustState::notTrusted;
  const Expected<std::string> file = readWholeFile(std::string(crt));
  if (!file) return fail(file.error());
  const std::string ours = pemBody(*file);
  // The empty test matters: a file and an output that both lack a PEM block would otherwise
  // compare equal and pass as trusted.
  return !ours.empty() && ours == pemBody(a->output) ? TrustState::trusted
                                                     : TrustState::otherCertificate;
}

std::string loginKeychain(std::string_view home) {
  return joinPath({std::string(home), "Library", "Keychains", "login.keychain-db"});
}

Expected<std::string> certificateSha1(std::string_view pem) {
  // The BIO reads pem's memory in place without copying it, so that text must stay alive until
  // parsing is done.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // A failed BIO, a text that does not parse and a failed digest all end in the same error.
  if (!cert || X509_digest(cert.get(), EVP_sha1(), md, &n) != 1) {
    return fail(std::string(kNotPemCertificate));
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    // High half first: byte 0xA7 gives 'A' (10), then '7'. SHA-1's 20 bytes make 40 digits, in
    // upper case because inKeychain compares them character by character.
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

namespace {

// security(1), find-certificate -a -c <name> -Z <keychain>: every
// certificate of that common name in the keychain, each with a line
// "SHA-1 hash: <40 hex digits>". None is exit status 44
// (errSecItemNotFound's "could not be found in the keychain").
Expected<bool> inKeychain(const std::string& keychain, const std::string& sha1) {
  const Expected<ToolAnswer> a = runTool(
      {"security", "find-certificate", "-a", "-c", "localhost", "-Z", keychain}, kTrustToolLimit);
  if (!a) return fail(a.error());
  if (a->status != 0) return false;
  std::string_view rest = a->output;
  constexpr std::string_view kHash = "SHA-1 hash: ";
  // Each round cuts the text just past the next label and compares what follows. substr stops at
  // the end of the text, so a truncated last hash simply does not match.
  for (std::size_t at; (at = rest.find(kHash)) != std::string_view::npos;) {
    rest.remove_prefix(at + kHash.size());
    if (rest.substr(0, sha1.size()) == sha1) return true;
  }
  return false;
}

// The certificate of that SHA-1 out of the keychain, with its trust
// settings (delete-certificate -Z <sha1> -t <keychain>), when it is there.
Expected<bool> deleteFromKeychain(const std::string& keychain, const std::string& sha1) {
  const Expected<bool> there = inKeychain(keychain, sha1);
  // Returns both a failed look-up and a plain "not there" unchanged. Looking first keeps an absent
  // certificate from becoming a failed delete-certificate.
  if (!there || !*there) return there;
  if (auto r = runOK({"security", "delete-certificate", "-Z", sha1, "-t", keychain}); !r) {
    return fail(r.error());
  }
  return true;
}

}  // namespace

Expected<std::string> trustInKeychain(std::string_view home, std::string_view crt) {
  const std::string file(crt);
  if (!exists(file)) return certificateMissingLine(crt);
  const std::string keychain = loginKeychain(home);
  // The certificate is self-signed: Apple's SecTrustSettings.h has
  // kSecTrustSettingsResultTrustRoot for such a certificate (trustAsRoot is
  // for certificates that are not), and security(1) takes it as -r trustRoot.
  if (auto r = runOK(
          {"security", "add-trusted-cert", "-r", "trustRoot", "-p", "ssl", "-k", keychain, file});
      !r) {
    return fail(r.error());
  }
  return keychainTrustedLine(keychain, file);
}

Expected<std::string> untrustInKeychain(std::string_view home, std::string_view crt) {
  const std::string file(crt);
  const Expected<std::string> pem = readWholeFile(file);
  if (!pem) return std::string();  // no certificate: nothing of ours to find
  const std::string keychain = loginKeychain(home);
  // A file that does not parse has no SHA-1 to search for, so it goes straight to the trust check
  // below.
  if (const Expected<std::string> sha1 = certificateSha1(*pem); sha1) {
    const Expected<bool> deleted = deleteFromKeychain(keychain, *sha1);
    if (!deleted) return fail(deleted.error());
    if (*deleted) return keychainRemovedLine(keychain, file);
  }
  // Trusted without being in the login keychain: the trust alone goes.
  const Expected<TrustState> now = keychainTrust(file, kTrustToolLimit);
  if (!now) return fail(now.error());
  // notTrusted and noTool both end here with nothing to say.
  if (*now != TrustState::trusted) return std::string();
  if (auto r = runOK({"security", "remove-trusted-cert", file}); !r) return fail(r.error());
  return keychainUntrustedLine(file);
}

Expected<std::string> trustRenewedInKeychain(std::string_view home, std::string_view crt,
                                             std::string_view replacedPem) {
  // The old certificate goes first, and a failure there returns before the new one is added. An
  // empty or unparsable replacedPem skips this step only.
  if (!replacedPem.empty()) {
    if (const Expected<std::string> old = certificateSha1(replacedPem); old) {
      const Expected<bool> deleted = deleteFromKeychain(loginKeychain(home), *old);
      if (!deleted) return fail(deleted.error());
    }
  }
  return trustInKeychain(home, crt);
}

std::string keychainAtStart(std::string_view home, std::string_view crt, bool made,
                            std::string_view replacedPem) {
  if (made) {
    const Expected<std::string> trusted = trustRenewedInKeychain(home, crt, replacedPem);
    return trusted ? *trusted : renewedTrustFailedLine(crt, trusted.error().text);
  }
  const Expected<TrustState> now = keychainTrust(crt, kTrustToolLimit);
  // Only a definite notTrusted is logged; a failed look or a missing tool stays silent.
  return now && *now == TrustState::notTrusted ? certificateNotTrustedLogLine(crt) : std::string();
}

std::string nssAtStart(std::string_view home, std::string_view crt, bool made) {
  if (!made) return {};
  // Only where install trusted the one before: the person chose https there.
  const Expected<TrustState> now = nssTrust(home, crt, kTrustToolLimit);
  // otherCertificate means our nickname exists with different content, the sign of an earlier
  // install. No entry, no tool, a failed look or an entry that already matches leaves the database
  // alone.
  if (!now || *now != TrustState::otherCertificate) return {};
  const Expected<std::string> trusted = trustInNss(home, crt);
  return trusted ? *trusted : renewedTrustFailedLine(crt, trusted.error().text);
}

Expected<TrustState> keychainTrust(std::string_view crt, std::chrono::milliseconds limit) {
  if (!onPath("security")) return TrustState::noTool;
  const Expected<ToolAnswer> a =
      runTool({"security", "verify-cert", "-p", "ssl", "-c", std::string(crt)}, limit);
  if (!a) return fail(a.error());
  // Every non-zero exit reads as notTrusted, whatever its cause; only a run that gave no answer is
  // an error.
  return a->status == 0 ? TrustState::trusted : TrustState::notTrusted;
}

}  // namespace ordivex
