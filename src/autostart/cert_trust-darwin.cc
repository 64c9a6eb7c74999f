// macOS: the trust settings of the user's login keychain, which Safari and
// Chrome read. The system asks the user's password once.
#include <system_error>
#include <thread>

#include "autostart/cert_trust.h"
#include "base/log.h"
#include "config/config_path.h"

namespace ordivex {

bool browsersNeedTrust() { return true; }

Expected<std::string> trustCertificate() { return trustInKeychain(homeDir(), certificatePath()); }

Expected<std::string> untrustCertificate() {
  return untrustInKeychain(homeDir(), certificatePath());
}

void keepCertificateTrusted(const LoopbackTls& tls) {
  if (!tls.cert) return;
  try {
    std::thread([made = tls.made, replaced = tls.replacedPem] {
      const std::string line = keychainAtStart(homeDir(), certificatePath(), made, replaced);
      if (!line.empty()) logLine(line);
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the trust stays as it is, and doctor says so.
  }
}

Expected<TrustState> certificateTrust(std::string_view crt, std::chrono::milliseconds limit) {
  return keychainTrust(crt, limit);
}

}  // namespace ordivex
