// The certificate's trust for this user, made by the service itself at its
// start, for the installs that set the start at login up once for every user
// of the computer (the Debian package's user unit, the machine-wide launch
// agent): no one runs `ordivex install` there. They set
// ORDIVEX_TRUST_AT_START=1 in the service's environment.
#pragma once

namespace ordivex {

inline constexpr char kTrustAtStartVar[] = "ORDIVEX_TRUST_AT_START";

// Whether the variable is "1".
bool trustAtStartAsked();

// On a thread of its own, so that serving does not wait for the trust
// programs (macOS asks the user's password): looks whether this user trusts
// the certificate; when not, trusts it as `ordivex install` does and logs
// its line, or the failure. Already trusted: nothing is run nor logged.
void startTrustAtStart();

}  // namespace ordivex
