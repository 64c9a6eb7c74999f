// Linux: the user's NSS database, which Chromium-based browsers read
// (WebKitGTK, GNOME Web's engine, does not: it trusts the system's bundle).
#include <system_error>
#include <thread>

#include "autostart/cert_trust.h"
#include "base/log.h"
#include "config/config_path.h"

namespace ordivex {

bool browsersNeedTrust() { return false; }

Expected<std::string> trustCertificate() { return trustInNss(homeDir(), certificatePath()); }

Expected<std::string> untrustCertificate() { return untrustInNss(homeDir()); }

void keepCertificateTrusted(const LoopbackTls& tls) {
  if (!tls.cert || !tls.made) return;
  try {
    std::thread([made = tls.made, replaced = tls.replacedPem] {
      const std::string line = nssAtStart(homeDir(), certificatePath(), made);
      if (!line.empty()) logLine(line);
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the trust stays as it is, and doctor says so.
  }
}

Expected<TrustState> certificateTrust(std::string_view crt, std::chrono::milliseconds limit) {
  return nssTrust(homeDir(), crt, limit);
}

}  // namespace ordivex
