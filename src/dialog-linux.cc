// Linux has no osascript: zenity shows the same question.
#include "dialog.h"
#include "dialog_script.h"

namespace ordivex {

bool demanderAutorisation(std::string_view origin, std::chrono::milliseconds limit) {
  return askWithProgram(zenityArgv(origin), limit, zenityApproved);
}

}  // namespace ordivex
