// Windows: the user's interface language.
#include <windows.h>

#include "dialog/desk_language.h"

namespace ordivex {

DeskLanguage deskLanguage() {
  // PRIMARYLANGID drops the regional part, so Dutch of Belgium and of the Netherlands both match
  // LANG_DUTCH; unlisted languages get French.
  switch (PRIMARYLANGID(::GetUserDefaultUILanguage())) {
    case LANG_DUTCH:
      return DeskLanguage::nl;
    case LANG_GERMAN:
      return DeskLanguage::de;
    case LANG_ENGLISH:
      return DeskLanguage::en;
    default:
      return DeskLanguage::fr;
  }
}

}  // namespace ordivex
