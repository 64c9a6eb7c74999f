// `ordivex doctor`: every check, whether or not the service runs, in the
// order a person follows them. Looks only: nothing is written or repaired.
#pragma once

#include "config/settings.h"
#include "doctor/check.h"

namespace ordivex::doctor {

CheckResults runAllChecks(const Settings& settings);

// "doctor", "-doctor", "--doctor", compared exactly.
bool isDoctorWord(std::string_view firstArg);

}  // namespace ordivex::doctor
