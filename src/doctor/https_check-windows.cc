#include "doctor/https_check.h"

namespace ordivex::doctor {

CheckResult checkHttps(std::int64_t, bool, const std::string&) {
  return skipped("https", "https", "pas d'https sous Windows : les navigateurs y acceptent http");
}

}  // namespace ordivex::doctor
