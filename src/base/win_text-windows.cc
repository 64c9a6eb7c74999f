// UTF-8 <-> UTF-16 with the system's converters, known folders, and Win32
// error texts.
#include <windows.h>
// After windows.h:
#include <shlobj.h>

#include "base/win_text.h"

namespace ordivex {

// The converter runs twice: without a buffer it returns the length needed, then it fills a string
// of that size.
std::wstring toWide(std::string_view utf8) {
  // The converter treats a length of 0 as an error, so empty text is answered first.
  if (utf8.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  // The source length is passed explicitly, so n counts no terminating null.
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string toUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  // With CP_UTF8 the last two arguments must be null, or the call fails.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::string knownFolderPath(const _GUID& folder) {
  wchar_t* path = nullptr;
  std::string dir;
  // The system allocates path; its text is copied into dir before the buffer is freed, which is
  // due after a failure too.
  if (::SHGetKnownFolderPath(folder, KF_FLAG_DEFAULT, nullptr, &path) == S_OK) dir = toUtf8(path);
  ::CoTaskMemFree(path);
  for (char& c : dir) {
    if (c == '\\') c = '/';
  }
  return dir;
}

std::string windowsReason(unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // With ALLOCATE_BUFFER the function stores a buffer's address in text, hence the cast, and the
  // caller releases it with LocalFree.
  DWORD n = ::FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0) {
    // Language 0 lets the system choose one when it has no English text.
    n = ::FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  }
  std::string reason;
  if (n != 0 && text != nullptr) reason = toUtf8(std::wstring_view(text, n));
  if (text != nullptr) ::LocalFree(text);
  // System messages usually end in a period and a line end, which would otherwise stand before the
  // code added below.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  // A code without a text still gets a reason, and reason[0] below needs a character.
  if (reason.empty()) reason = "error";
  if (reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason + " (error " + std::to_string(code) + ")";
}

}  // namespace ordivex
