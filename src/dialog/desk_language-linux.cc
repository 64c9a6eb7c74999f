// Linux: the locale variables, as the C library would read them for messages.
#include <cstdlib>

#include "dialog/desk_language.h"

namespace ordivex {

DeskLanguage deskLanguage() {
  return languageFromLocaleVariables(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                                     std::getenv("LANG"));
}

}  // namespace ordivex
