// The smart-card service, the readers and the card in each: its answer to
// reset, and whether it is an eID (the identity file's SELECT alone, nothing
// read).
#pragma once

#include <string>

#include "card/pcsc_api.h"
#include "doctor/check.h"

namespace ordivex::doctor {

// Through the smart-card service `api`; blocks as long as its calls do (the
// caller bounds it: withTimeLimit).
CheckResults checkCards(pcsc::Api& api);

// The bytes as upper-case hexadecimal pairs separated by a blank.
std::string hexBytes(std::string_view bytes);

// What to do when no PC/SC context can be had. One definition per platform
// (platform_checks-<platform>.cc).
std::string pcscAdvice();

}  // namespace ordivex::doctor
