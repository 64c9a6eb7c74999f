/*
 * Wraps a failure text between two fixed message pieces to form one line.
 */
#include "dialog.h"

#include "log.h"
#include "messages.h"

namespace ordivex {

std::string unavailableLine(std::string_view failure) {
  std::string line(kLogDialogUnavailable);
  line.append(failure);
  line.append(kLogDialogUnavailableEnd);
  return line;
}

}  // namespace ordivex
