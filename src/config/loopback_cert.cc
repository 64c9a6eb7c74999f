#include "config/loopback_cert.h"

#include "base/file_io.h"
#include "base/path_join.h"
#include "config/config_texts.h"
#include "config/loopback_x509.h"

namespace ordivex {

namespace {

constexpr std::size_t kFileCap = 64 << 10;
constexpr std::time_t kRenewBefore = 30 * 24 * 60 * 60;

std::string utcDate(std::time_t t) {
  struct tm parts {};
  gmtime_r(&t, &parts);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &parts);
  return out;
}

// The folder's pair, when it can serve; otherwise nothing, the reason
// logged unless both files are simply missing.
std::optional<LoopbackCert> loadPair(const ConfigFolder& folder, Warnings& warnings,
                                     std::time_t now, std::string& certificateRead) {
  using Kind = FileRefusal::Kind;
  const std::string keyPath = joinPath({folder.path(), kKeyFile});
  const std::string certPath = joinPath({folder.path(), kCertificateFile});
  // Any access for group or others, and the key is a stranger's.
  auto key = folder.read(kKeyFile, kFileCap, 077, warnings, ConfigFolder::TooOpen::refuse);
  auto cert = folder.read(kCertificateFile, kFileCap, 022, warnings);
  if (cert) certificateRead = *cert;
  if (!key) {
    const FileRefusal& r = key.error();
    if (r.kind == Kind::refused || r.kind == Kind::untrusted) {
      warnings.push_back(warning::keyReplaced(keyPath, r.reason));
    } else if (cert || cert.error().kind != Kind::missing) {
      warnings.push_back(warning::certificateReplaced(certPath, warning::kKeyMissing));
    }
    return std::nullopt;
  }
  if (!cert) {
    const FileRefusal& r = cert.error();
    warnings.push_back(warning::certificateReplaced(
        certPath, r.reason.empty() ? std::string(warning::kCertificateMissing) : r.reason));
    return std::nullopt;
  }
  Expected<CertificateFacts> facts = inspectCertificate(*cert, *key);
  if (!facts) {
    warnings.push_back(warning::certificateReplaced(certPath, facts.error().text));
    return std::nullopt;
  }
  if (facts->notAfter - now < kRenewBefore) {
    warnings.push_back(
        warning::certificateReplaced(certPath, warning::validUntil(utcDate(facts->notAfter))));
    return std::nullopt;
  }
  return LoopbackCert{std::move(*cert), std::move(*key), std::move(facts->fingerprint),
                      facts->notAfter};
}

}  // namespace

LoopbackTls loadOrCreateLoopbackCert(const ConfigFolder& folder, Warnings& warnings,
                                     std::time_t now) {
  LoopbackTls out;
  if (!tlsAvailable()) return out;
  out.offered = true;
  if (!folder.trusted()) {
    out.offReason = std::string(warning::kFolderUntrusted);
    return out;
  }
  std::string replaced;
  if (auto kept = loadPair(folder, warnings, now, replaced)) {
    out.cert = std::move(kept);
    return out;
  }

  Expected<NewCertificate> made = makeLoopbackCertificate(now);
  if (!made) {
    out.offReason = std::string(warning::kCertificateNotMade) + made.error().text;
    return out;
  }
  Expected<CertificateFacts> facts = inspectCertificate(made->certificatePem, made->privateKeyPem);
  if (!facts) {
    out.offReason = std::string(warning::kCertificateNotMade) + facts.error().text;
    return out;
  }
  // The key first: a certificate on disk always has its key beside it.
  Expected<void> stored = makeDirs(folder.path(), 0700);
  if (stored) {
    stored = writeFileAtomically(joinPath({folder.path(), kKeyFile}), made->privateKeyPem, 0600,
                                 OldMode::drop);
  }
  if (stored) {
    stored = writeFileAtomically(joinPath({folder.path(), kCertificateFile}), made->certificatePem,
                                 0644, OldMode::drop);
  }
  if (!stored) {
    out.offReason = std::string(warning::kCertificateNotStored) + stored.error().text;
    return out;
  }
  out.cert = LoopbackCert{std::move(made->certificatePem), std::move(made->privateKeyPem),
                          std::move(facts->fingerprint), facts->notAfter};
  out.made = true;
  out.replacedPem = std::move(replaced);
  return out;
}

std::string httpsReportLine(long long port, const LoopbackCert& cert) {
  return httpsLine(port, cert.fingerprint, utcDate(cert.notAfter));
}

}  // namespace ordivex
