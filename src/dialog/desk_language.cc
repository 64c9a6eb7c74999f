/*
 * Maps language tags and locale names to the dialog's language, with French as the fallback.
 */
#include "dialog/desk_language.h"

namespace ordivex {

DeskLanguage languageFromTag(std::string_view tag) {
  // substr stops at the end of the text, so an empty or one-letter tag is harmless and gives
  // French.
  const std::string_view two = tag.substr(0, 2);
  if (two == "nl") return DeskLanguage::nl;
  if (two == "de") return DeskLanguage::de;
  if (two == "en") return DeskLanguage::en;
  return DeskLanguage::fr;
}

DeskLanguage languageFromLocaleVariables(const char* lcAll, const char* lcMessages,
                                         const char* lang) {
  for (const char* value : {lcAll, lcMessages, lang}) {
    if (value != nullptr && *value != '\0') return languageFromTag(value);
  }
  return DeskLanguage::fr;
}

}  // namespace ordivex
