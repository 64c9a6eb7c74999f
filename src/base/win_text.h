// Texts at the Win32 boundary: the service keeps UTF-8 inside, Windows takes
// and gives UTF-16. Windows only.
#pragma once

#include <string>
#include <string_view>

struct _GUID;  // a KNOWNFOLDERID

namespace ordivex {

// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::wstring toWide(std::string_view utf8);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string toUtf8(std::wstring_view wide);

// The path of one of the user's known folders (FOLDERID_RoamingAppData, ...)
// in UTF-8, with forward slashes as everywhere in the service (Win32 takes
// them as separators); empty when the system has none.
std::string knownFolderPath(const _GUID& folder);

// The system's reason for a Win32 or Winsock error code, in English where
// the system has it (log lines are in one language whatever the desk's), with
// the code: "access is denied (error 5)". First letter in lower case, no final
// period or line end.
std::string windowsReason(unsigned long code);

}  // namespace ordivex
