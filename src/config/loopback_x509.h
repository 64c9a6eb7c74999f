// The X.509 work behind the installation's certificate, one definition per
// system family: loopback_x509-posix.cc (OpenSSL 3) and
// loopback_x509-windows.cc (no TLS on Windows).
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace ordivex {

// Whether this system offers https at all.
bool tlsAvailable();

struct CertificateFacts {
  std::string fingerprint;  // SHA-256 of the DER form, "AB:CD:..."
  std::time_t notAfter = 0;
};

// Parses the PEM certificate and private key and checks that they belong
// together; the failure says why not, for the log (never the key itself).
Expected<CertificateFacts> inspectCertificate(std::string_view certificatePem,
                                              std::string_view privateKeyPem);

struct NewCertificate {
  std::string certificatePem;
  std::string privateKeyPem;  // PKCS#8
};

// A new ECDSA P-256 key and a self-signed leaf certificate for the loopback
// addresses: CA:FALSE (critical), digitalSignature (critical), serverAuth,
// subjectAltName IP 127.0.0.1, IP ::1 and DNS localhost, a random 128-bit
// serial, valid from `now` for kCertificateDays.
Expected<NewCertificate> makeLoopbackCertificate(std::time_t now);

// Apple's longest validity for a TLS server certificate.
inline constexpr int kCertificateDays = 825;

}  // namespace ordivex
