// Windows: no certificate to check; browsers reach the service over plain
// http on the loopback address.
#include "doctor/certificate_check.h"

#include "doctor/doctor_texts.h"

namespace ordivex::doctor {

CheckResults checkCertificate(const std::string&) {
  return {
      skipped("certificate", std::string(kCertificateUnchecked), std::string(kWindowsHttpEnough))};
}

}  // namespace ordivex::doctor
