// Whether the service answers GET /health over https on its port, with the
// certificate of its configuration folder: what Safari needs.
#pragma once

#include <cstdint>
#include <string>

#include "doctor/check.h"

namespace ordivex::doctor {

// The https line, after the service's: skipped when the service did not
// answer over http or has no certificate to check (the certificate's own
// line says why); otherwise a TLS handshake that trusts only that
// certificate, for 127.0.0.1, then GET /health. One definition per platform
// (Windows has no https).
CheckResult checkHttps(std::int64_t port, bool serviceAnswered, const std::string& certificateFile);

}  // namespace ordivex::doctor
