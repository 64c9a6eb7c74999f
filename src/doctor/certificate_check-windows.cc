// Windows: no certificate to check; browsers reach the service over plain
// http on the loopback address.
#include "doctor/certificate_check.h"

namespace ordivex::doctor {

CheckResults checkCertificate(const std::string&) {
  return {skipped("certificate", "certificat non vérifié",
                  "Windows : http sur 127.0.0.1 suffit aux navigateurs")};
}

}  // namespace ordivex::doctor
