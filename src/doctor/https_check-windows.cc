/*
 * Gives a fixed skipped result for https, whatever port, service state or certificate path it
 * receives.
 */
#include "doctor/https_check.h"

#include "doctor/doctor_texts.h"

namespace ordivex::doctor {

CheckResult checkHttps(std::int64_t, bool, const std::string&) {
  return skipped("https", std::string(kHttpsTitle), std::string(kNoHttpsOnWindows));
}

}  // namespace ordivex::doctor
