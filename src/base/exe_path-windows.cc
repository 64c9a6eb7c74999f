// Windows: the module file name of the program, with a buffer grown until
// the whole path fits (paths may be longer than MAX_PATH). Always absolute
// ("C:\...", "Z:\..." under Wine, or "\\server\..."); kept with its
// backslashes, as the system reported it.
#include <windows.h>

#include "base/exe_path.h"
#include "base/win_text.h"

namespace ordivex {

std::string reportedExecutable() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) return toUtf8(std::wstring_view(buf.data(), n));
    if (buf.size() >= 32768) return "";
    buf.resize(buf.size() * 2);
  }
}

// A drive and a separator, a UNC path (\\server\share), or a path from the
// root of the current drive (\x, /x), which no prefix could make more
// absolute.
bool isAbsolutePath(std::string_view path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && separator(path[2])) return true;
  return !path.empty() && separator(path[0]);
}

}  // namespace ordivex
