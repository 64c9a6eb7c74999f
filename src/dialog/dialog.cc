#include "dialog/dialog.h"

#include "base/log.h"
#include "base/messages.h"

namespace ordivex {

std::string unavailableLine(std::string_view failure) {
  std::string line(kLogDialogUnavailable);
  line.append(failure);
  line.append(kLogDialogUnavailableEnd);
  return line;
}

}  // namespace ordivex
