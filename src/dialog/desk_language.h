// The language of the person at the desk, for the one thing the service
// shows them itself: the approval dialog. Replies, log lines and the start-up
// report stay French whatever it is.
#pragma once

#include <string_view>

namespace ordivex {

enum class DeskLanguage { fr, nl, de, en };

// The language named by the first two letters of a language tag or locale
// name ("nl_BE.UTF-8", "de-BE", "en"): Dutch, German or English; anything
// else, the empty text included, is French.
DeskLanguage languageFromTag(std::string_view tag);

// POSIX locale variables as they stand (nullptr when unset): the first of
// LC_ALL, LC_MESSAGES and LANG that is set and not empty names the language.
DeskLanguage languageFromLocaleVariables(const char* lcAll, const char* lcMessages,
                                         const char* lang);

// The desk's language as the system tells it, looked up on each call: the
// locale variables on Linux, the user's preferred languages on macOS, the
// user's interface language on Windows. One definition per platform.
DeskLanguage deskLanguage();

}  // namespace ordivex
