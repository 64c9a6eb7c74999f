// Whether the start at login is installed and names this executable.
#pragma once

#include <optional>
#include <string>

#include "doctor/check.h"

namespace ordivex::doctor {

// The start at login of this platform, judged for the program `exe`. One
// definition per platform (autostart_check-<platform>.cc).
CheckResults checkAutostart(const std::string& exe);

// A file of the start at login (its content, or nothing when missing) judged
// against the content install would write for this executable: `what` names
// it in the line ("agent launchd", "unité systemd", …).
CheckResult judgeStartFile(const std::string& what, const std::string& path,
                           const std::optional<std::string>& content, const std::string& expected);

}  // namespace ordivex::doctor
