// The service's certificate (loopback.crt in the configuration folder),
// trusted for this user alone, without administrator rights: by `ordivex
// install`, taken back by `ordivex uninstall`. macOS: the login keychain's
// trust settings (security); Linux: the user's NSS database that
// Chromium-based browsers read (certutil); Windows: nothing.
//
// The steps are plain POSIX programs run without a shell, so that they run
// against stand-in programs anywhere.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace ordivex {

inline constexpr char kNssNickname[] = "ordivex-loopback";
inline constexpr std::chrono::milliseconds kTrustToolLimit{std::chrono::seconds(120)};

// The configuration folder joined with "loopback.crt".
std::string certificatePath();

// "sql:" and HOME joined with ".pki/nssdb".
std::string nssDatabase(std::string_view home);

// certutil: the database made when missing (certutil -N --empty-password),
// an entry of ours for another certificate deleted, then the certificate
// added as a trusted peer ("P,,"). The result line says what was done, or
// why nothing was (no certificate yet, no certutil).
Expected<std::string> trustInNss(std::string_view home, std::string_view crt);
// certutil -D of our entry when there is one. Nothing to take back gives
// the empty line (nothing printed).
Expected<std::string> untrustInNss(std::string_view home);

// security add-trusted-cert -r trustAsRoot -p ssl -k <login keychain> <crt>.
Expected<std::string> trustInKeychain(std::string_view home, std::string_view crt);
// security remove-trusted-cert <crt> when security verify-cert finds it
// trusted; else (or no certificate file) the empty line.
Expected<std::string> untrustInKeychain(std::string_view crt);

// What a look at the trust found.
enum class TrustState {
  trusted,
  notTrusted,
  otherCertificate,  // our entry holds another certificate
  noTool,            // certutil or security is not there
};

// Our entry of the NSS database and whether it holds the certificate
// (certutil -L -n ordivex-loopback -a, compared with the file's PEM).
Expected<TrustState> nssTrust(std::string_view home, std::string_view crt,
                              std::chrono::milliseconds limit);
// security verify-cert -p ssl -c <crt>.
Expected<TrustState> keychainTrust(std::string_view crt, std::chrono::milliseconds limit);

// Whether a browser of this platform reaches the service only once the
// certificate is trusted (Safari: https alone). One definition per platform.
bool browsersNeedTrust();

// What install and uninstall do on this platform; the line to print, empty
// when there is nothing to say. One definition per platform.
Expected<std::string> trustCertificate();
Expected<std::string> untrustCertificate();
// This platform's look at the trust, each program run given at most limit;
// noTool where nothing is to be trusted.
Expected<TrustState> certificateTrust(std::string_view crt, std::chrono::milliseconds limit);

}  // namespace ordivex
