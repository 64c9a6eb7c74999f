// The service's certificate for https on the loopback port (loopback.crt in
// the configuration folder): there, not expired, trusted by this user's
// browsers.
#pragma once

#include <optional>
#include <string>

#include "autostart/cert_trust.h"
#include "base/expected.h"
#include "doctor/check.h"

namespace ordivex::doctor {

// What the certificate file says of itself.
struct CertificateDates {
  std::string notAfter;  // YYYY-MM-DD, UTC
  bool expired = false;
};

// Whether a browser of this platform needs the trust to reach the service:
// Safari does (only https), Linux's browsers do not (plain http works).
enum class TrustNeed { required, optional };

// The file at path (nothing: missing), its dates (or why it cannot be read)
// and the trust look, judged: a certificate that is not trusted is a failure
// only where the trust is required, else a skip.
CheckResults judgeCertificate(const std::string& path, bool present,
                              const Expected<CertificateDates>& dates,
                              const Expected<TrustState>& trust,
                              TrustNeed need = TrustNeed::required);

// Looks at configDir/loopback.crt. One definition per platform
// (certificate_check-<platform>.cc).
CheckResults checkCertificate(const std::string& dir);

}  // namespace ordivex::doctor
