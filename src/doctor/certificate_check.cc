/*
 * Judges a certificate from values alone, without touching a file or running a tool. Presence,
 * readable dates, expiry and trust are taken in that order, and a certificate that falls short on
 * one of the first three gets a single result. Callers may therefore pass any trust value in those
 * cases. A certificate still in date gets two results, its dates and its trust.
 */
#include "doctor/certificate_check.h"

#include "doctor/doctor_texts.h"

namespace ordivex::doctor {

CheckResults judgeCertificate(const std::string& path, bool present,
                              const Expected<CertificateDates>& dates,
                              const Expected<TrustState>& trust, TrustNeed need) {
  // This must stay ahead of the dates, which for a missing file hold an error and would turn the
  // skip into a failure.
  if (!present) {
    return {skipped("certificate", certificateAbsentLine(path), std::string(kNoCertificateYet))};
  }
  CheckResults out;
  const std::string again(kRenewCertificateAdvice);
  if (!dates) {
    out.push_back(
        failed("certificate", certificateUnreadableLine(path, dates.error().text), again));
    return out;
  }
  if (dates->expired) {
    out.push_back(failed("certificate", certificateExpiredLine(path, dates->notAfter), again));
    return out;
  }
  out.push_back(passed("certificate", certificateValidLine(path, dates->notAfter)));
  // A look that went wrong is a failure whatever `need` says; the result about the dates stays in
  // the list.
  if (!trust) {
    out.push_back(failed("certificate-trust", trustUncheckedLine(trust.error().text),
                         std::string(kInstallAdvice)));
    return out;
  }
  switch (*trust) {
    case TrustState::trusted:
      out.push_back(passed("certificate-trust", std::string(kCertificateTrusted)));
      break;
    case TrustState::notTrusted:
      out.push_back(need == TrustNeed::required
                        ? failed("certificate-trust", std::string(kCertificateNotTrusted),
                                 std::string(kInstallAdvice))
                        : skipped("certificate-trust", std::string(kCertificateNotTrustedHere),
                                  std::string(kHttpEnoughHere)));
      break;
    case TrustState::otherCertificate:
      // The detail is the same either way; `need` changes only the status and the advice.
      out.push_back(need == TrustNeed::required
                        ? failed("certificate-trust", std::string(kOtherCertificateTrusted),
                                 std::string(kInstallAdvice))
                        : skipped("certificate-trust", std::string(kOtherCertificateTrusted),
                                  std::string(kHttpEnoughHere)));
      break;
    // Without a tool there is no verdict, so this is a skip even where trust is required.
    case TrustState::noTool:
      out.push_back(skipped("certificate-trust", std::string(kTrustUnchecked),
                            std::string(kNoCertutilAdvice)));
      break;
  }
  return out;
}

}  // namespace ordivex::doctor
