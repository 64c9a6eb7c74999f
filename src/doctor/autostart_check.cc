/*
 * Turns a start file's content, or its absence, into a single "autostart" result with advice that
 * fits.
 */
#include "doctor/autostart_check.h"

#include "doctor/doctor_texts.h"

namespace ordivex::doctor {

CheckResult judgeStartFile(const std::string& what, const std::string& path,
                           const std::optional<std::string>& content, const std::string& expected) {
  if (!content) {
    return failed("autostart", startFileMissingLine(what, path), std::string(kInstallAdvice));
  }
  // The whole text must match: another executable path or one more newline is enough to fail.
  if (*content != expected) {
    return failed("autostart", startFileOtherLine(what, path),
                  std::string(kReplaceStartFileAdvice));
  }
  return passed("autostart", startFileInstalledLine(what, path));
}

}  // namespace ordivex::doctor
