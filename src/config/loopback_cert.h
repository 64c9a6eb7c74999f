// The certificate of this installation, for https on the service's port: an
// ECDSA P-256 key and a self-signed leaf certificate for 127.0.0.1, ::1 and
// localhost, never an authority. Made at the first start into the
// configuration folder ("loopback.crt" 0644, "loopback.key" 0600, each
// written atomically) and kept across restarts; replaced when it cannot
// serve (unreadable, not matching its key, expiring within 30 days), and
// when its key may have leaked (readable by others, someone else's, not a
// regular file): such a key is never repaired and used.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "config/config_folder.h"

namespace ordivex {

struct LoopbackCert {
  std::string certificatePem;
  std::string privateKeyPem;  // never logged
  std::string fingerprint;    // SHA-256 of the DER form, "AB:CD:..."
  std::time_t notAfter = 0;
};

struct LoopbackTls {
  bool offered = false;              // false where the system has no TLS: nothing to report
  std::optional<LoopbackCert> cert;  // none: https is off this run
  std::string offReason;             // why, when offered and there is no certificate
  bool made = false;                 // cert was made and stored by this call
  std::string replacedPem;           // the certificate file it replaced, when there was one
};

inline constexpr const char* kCertificateFile = "loopback.crt";
inline constexpr const char* kKeyFile = "loopback.key";

// Loads the certificate and key of the folder, or makes and stores new ones
// (the folder made 0700 when missing). Replacements add a warning each. A
// certificate that cannot be stored, or a folder that is not the user's
// alone, leaves https off this run, with the reason.
LoopbackTls loadOrCreateLoopbackCert(const ConfigFolder& folder, Warnings& warnings,
                                     std::time_t now = std::time(nullptr));

// The start-up report's line: "[ordivex] https sur https://127.0.0.1:<port>
// (certificat SHA-256 <fingerprint>, valable jusqu'au <YYYY-MM-DD>)", the
// date in UTC.
std::string httpsReportLine(long long port, const LoopbackCert& cert);

}  // namespace ordivex
