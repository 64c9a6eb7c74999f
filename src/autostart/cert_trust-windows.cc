// Windows: nothing to trust. Browsers there reach the service over plain
// http on the loopback address; no WebKit refuses it.
#include "autostart/cert_trust.h"
#include "base/path_join.h"
#include "config/config_path.h"

namespace ordivex {

std::string certificatePath() { return joinPath({configDir(), "loopback.crt"}); }

bool browsersNeedTrust() { return false; }

Expected<std::string> trustCertificate() { return std::string(); }

Expected<std::string> untrustCertificate() { return std::string(); }

void keepCertificateTrusted(const LoopbackTls&) {}

Expected<TrustState> certificateTrust(std::string_view, std::chrono::milliseconds) {
  return TrustState::noTool;
}

}  // namespace ordivex
