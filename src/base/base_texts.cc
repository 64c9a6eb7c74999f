/*
 * Builds the texts for failed calls and programs by joining fixed pieces around the caller's
 * words; a stopping service is worded as an exec failure.
 */
#include "base/base_texts.h"

#include <string>

#include "base/text_join.h"

namespace ordivex {

std::string execFailedText(std::string_view program, std::string_view reason) {
  return join({"exec: \"", program, "\": ", reason});
}

std::string execStoppingText(std::string_view program) {
  return execFailedText(program, "the service is stopping");
}

std::string callFailedText(std::string_view call, std::string_view reason) {
  return join({call, ": ", reason});
}

}  // namespace ordivex
