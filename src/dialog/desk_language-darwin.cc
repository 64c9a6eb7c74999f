// macOS: the first of the user's preferred languages. A launch agent gets no
// LANG, so the locale variables would always say nothing there.
#include <CoreFoundation/CoreFoundation.h>

#include "dialog/desk_language.h"

namespace ordivex {

DeskLanguage deskLanguage() {
  CFArrayRef languages = CFLocaleCopyPreferredLanguages();
  if (languages == nullptr) return DeskLanguage::fr;
  DeskLanguage found = DeskLanguage::fr;
  if (CFArrayGetCount(languages) > 0) {
    const auto first = static_cast<CFStringRef>(CFArrayGetValueAtIndex(languages, 0));
    char tag[64];
    if (first != nullptr && CFStringGetCString(first, tag, sizeof tag, kCFStringEncodingUTF8)) {
      found = languageFromTag(tag);
    }
  }
  CFRelease(languages);
  return found;
}

}  // namespace ordivex
