// macOS: the trust settings of the user's login keychain, which Safari and
// Chrome read. The system asks the user's password once.
#include "autostart/cert_trust.h"
#include "config/config_path.h"

namespace ordivex {

bool browsersNeedTrust() { return true; }

Expected<std::string> trustCertificate() { return trustInKeychain(homeDir(), certificatePath()); }

Expected<std::string> untrustCertificate() { return untrustInKeychain(certificatePath()); }

Expected<TrustState> certificateTrust(std::string_view crt, std::chrono::milliseconds limit) {
  return keychainTrust(crt, limit);
}

}  // namespace ordivex
