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
#include "config/loopback_cert.h"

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

// HOME joined with Library/Keychains/login.keychain-db.
std::string loginKeychain(std::string_view home);
// The SHA-1 of a PEM certificate's DER form, 40 upper-case hex digits, as
// security(1) names a certificate (-Z).
Expected<std::string> certificateSha1(std::string_view pem);

// security add-trusted-cert -r trustRoot -p ssl -k <login keychain> <crt>:
// the certificate added to the login keychain and trusted for SSL (macOS
// asks the user's password).
Expected<std::string> trustInKeychain(std::string_view home, std::string_view crt);
// The certificate taken out of the login keychain with its trust
// (security delete-certificate -Z <sha1> -t) when it is there; else its trust
// alone (remove-trusted-cert) when security verify-cert finds it trusted;
// else (or no certificate file) the empty line.
Expected<std::string> untrustInKeychain(std::string_view home, std::string_view crt);
// After the service replaced its certificate: the one it replaced
// (replacedPem, when known) out of the login keychain, the new one trusted.
Expected<std::string> trustRenewedInKeychain(std::string_view home, std::string_view crt,
                                             std::string_view replacedPem);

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
// The service at start, with its certificate: one it has just made (first or
// renewed) is trusted as install trusts it, where no password is needed or
// the person's session can ask for it; one that browsers need trusted and
// is not is said in the log. On a thread of its own: the start does not wait.
// One definition per platform.
void keepCertificateTrusted(const LoopbackTls& tls);
// What keepCertificateTrusted does, as plain steps: the log line to write
// (empty: nothing to say). The keychain: a new certificate trusted (the one
// it replaced taken out), an old one untrusted said. The NSS database: a new
// certificate trusted again where our entry holds the one it replaced.
std::string keychainAtStart(std::string_view home, std::string_view crt, bool made,
                            std::string_view replacedPem);
std::string nssAtStart(std::string_view home, std::string_view crt, bool made);

// This platform's look at the trust, each program run given at most limit;
// noTool where nothing is to be trusted.
Expected<TrustState> certificateTrust(std::string_view crt, std::chrono::milliseconds limit);

}  // namespace ordivex
