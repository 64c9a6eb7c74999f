#include "autostart/trust_at_start.h"

#include <cstdlib>
#include <string_view>
#include <thread>

#include "autostart/autostart_texts.h"
#include "autostart/cert_trust.h"
#include "base/log.h"

namespace ordivex {

bool trustAtStartAsked() {
  const char* v = std::getenv(kTrustAtStartVar);
  return v != nullptr && std::string_view(v) == "1";
}

void startTrustAtStart() {
  std::thread([] {
    const Expected<TrustState> state = certificateTrust(certificatePath(), kTrustToolLimit);
    if (state && *state == TrustState::trusted) return;
    const Expected<std::string> trusted = trustCertificate();
    if (!trusted) {
      logLine(labelledFailureLine(kTrustLabel, trusted.error().text));
    } else if (!trusted->empty()) {
      logLine(*trusted);
    }
  }).detach();
}

}  // namespace ordivex
