#include "doctor/certificate_check.h"

namespace ordivex::doctor {

CheckResults judgeCertificate(const std::string& path, bool present,
                              const Expected<CertificateDates>& dates,
                              const Expected<TrustState>& trust) {
  if (!present) {
    return {skipped("certificate", "certificat " + path + " absent",
                    "le service n'en a pas encore créé ; http sur 127.0.0.1 reste possible")};
  }
  CheckResults out;
  const std::string again =
      "supprimez-le et redémarrez le service, qui en crée un nouveau, puis ordivex install";
  if (!dates) {
    out.push_back(failed("certificate",
                         "certificat " + path + " illisible (" + dates.error().text + ")", again));
    return out;
  }
  if (dates->expired) {
    out.push_back(failed("certificate",
                         "certificat " + path + " expiré depuis le " + dates->notAfter, again));
    return out;
  }
  out.push_back(
      passed("certificate", "certificat " + path + " valable jusqu'au " + dates->notAfter));
  if (!trust) {
    out.push_back(failed("certificate-trust",
                         "approbation du certificat non vérifiée : " + trust.error().text,
                         "ordivex install"));
    return out;
  }
  switch (*trust) {
    case TrustState::trusted:
      out.push_back(passed("certificate-trust", "certificat approuvé pour ce compte"));
      break;
    case TrustState::notTrusted:
      out.push_back(failed("certificate-trust",
                           "certificat non approuvé : Safari et les navigateurs qui l'exigent "
                           "refusent https sur 127.0.0.1",
                           "ordivex install"));
      break;
    case TrustState::otherCertificate:
      out.push_back(failed("certificate-trust",
                           "un autre certificat d'ordivex est approuvé, pas celui-ci",
                           "ordivex install"));
      break;
    case TrustState::noTool:
      out.push_back(skipped("certificate-trust", "approbation du certificat non vérifiée",
                            "certutil absent, paquet libnss3-tools"));
      break;
  }
  return out;
}

}  // namespace ordivex::doctor
