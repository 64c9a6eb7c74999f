// Linux and macOS: the certificate's dates read with OpenSSL, its trust
// looked at with certutil or security.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "base/file_io.h"
#include "base/path_join.h"
#include "config/config_texts.h"
#include "doctor/certificate_check.h"
#include "doctor/doctor_texts.h"

namespace ordivex::doctor {

namespace {

Expected<CertificateDates> readDates(const std::string& path) {
  const Expected<std::string> pem = readWholeFile(path);
  if (!pem) return fail(pem.error());
  // The BIO reads pem's bytes in place without copying them, so pem must outlive it; being
  // declared first, it is destroyed last.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())), &BIO_free);
  if (!bio) return fail(std::string(kOutOfMemory));
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  if (!cert) return fail(std::string(kNotPemCertificate));
  const ASN1_TIME* notAfter = X509_get0_notAfter(cert.get());
  std::tm tm{};
  // The null test comes first because ASN1_TIME_to_tm takes a null time to mean the current one.
  if (notAfter == nullptr || ASN1_TIME_to_tm(notAfter, &tm) != 1) {
    return fail(std::string(warning::kEndDateUnreadable));
  }
  char day[48];
  // tm_year counts from 1900 and tm_mon from 0: 125, 0 and 9 give 2025-01-09.
  std::snprintf(day, sizeof day, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  CertificateDates d;
  d.notAfter = day;
  // OpenSSL returns 0 when it cannot compare the time, so that case counts as expired too.
  d.expired = X509_cmp_current_time(notAfter) <= 0;
  return d;
}

}  // namespace

CheckResults checkCertificate(const std::string& dir) {
  const std::string path = joinPath({dir, "loopback.crt"});
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // With present false, judgeCertificate returns before it looks at the other arguments.
    return judgeCertificate(path, false, fail(""), TrustState::notTrusted);
  }
  const Expected<CertificateDates> dates = readDates(path);
  // The trust look is spared here: an unreadable or expired certificate is judged without it.
  if (!dates || dates->expired) return judgeCertificate(path, true, dates, TrustState::notTrusted);
  return judgeCertificate(path, true, dates, certificateTrust(path, kProbeLimit),
                          browsersNeedTrust() ? TrustNeed::required : TrustNeed::optional);
}

}  // namespace ordivex::doctor
