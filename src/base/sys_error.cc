/*
 * Builds error texts from an errno value the caller passes in; sysErrorText takes its reason from
 * systemReason.
 */
#include "base/sys_error.h"

#include <cstring>

namespace ordivex {

std::string systemReason(int err) {
  std::string reason = std::strerror(err);
  // Only ASCII capitals change, and the check for empty text guards reason[0].
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason;
}

std::string sysErrorText(std::string_view operation, std::string_view path, int err) {
  const std::string reason = systemReason(err);
  std::string text(operation);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += reason;
  return text;
}

}  // namespace ordivex
