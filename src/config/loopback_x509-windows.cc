// Windows: no TLS. Browsers there reach the loopback address over plain
// HTTP from secure pages, so the service makes no certificate.
#include "config/loopback_x509.h"

#include <string>

#include "config/config_texts.h"

namespace ordivex {

bool tlsAvailable() { return false; }

Expected<CertificateFacts> inspectCertificate(std::string_view, std::string_view) {
  return fail(std::string(warning::kNoTlsOnWindows));
}

Expected<NewCertificate> makeLoopbackCertificate(std::time_t) {
  return fail(std::string(warning::kNoTlsOnWindows));
}

}  // namespace ordivex
