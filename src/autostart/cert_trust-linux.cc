// Linux: the user's NSS database, which Chromium-based browsers read
// (WebKitGTK, GNOME Web's engine, does not: it trusts the system's bundle).
#include "autostart/cert_trust.h"
#include "config/config_path.h"

namespace ordivex {

bool browsersNeedTrust() { return false; }

Expected<std::string> trustCertificate() { return trustInNss(homeDir(), certificatePath()); }

Expected<std::string> untrustCertificate() { return untrustInNss(homeDir()); }

Expected<TrustState> certificateTrust(std::string_view crt, std::chrono::milliseconds limit) {
  return nssTrust(homeDir(), crt, limit);
}

}  // namespace ordivex
