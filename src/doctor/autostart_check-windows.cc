// Windows: the value "ordivex" of the user's Run key, the program's path
// between double quotes.
#include <windows.h>

#include <optional>

#include "base/win_text.h"
#include "doctor/autostart_check.h"
#include "doctor/doctor_texts.h"

namespace ordivex::doctor {

CheckResults checkAutostart(const std::string& exe) {
  constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  const std::string where = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\ordivex";
  std::optional<std::string> value;
  DWORD size = 0;
  // The first call only asks for the size, in bytes with the ending null. A value that is missing
  // or not a string leaves `value` empty, which is judged as not installed.
  if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, L"ordivex", RRF_RT_REG_SZ, nullptr, nullptr,
                     &size) == ERROR_SUCCESS &&
      size > 0) {
    std::wstring buf(size / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, L"ordivex", RRF_RT_REG_SZ, nullptr, buf.data(),
                       &size) == ERROR_SUCCESS) {
      // The ending null must go or the comparison would fail: 10 characters take 22 bytes, so 11
      // units, cut back to 10.
      buf.resize(wcsnlen(buf.c_str(), buf.size()));
      value = toUtf8(buf);
    }
  }
  return {judgeStartFile(std::string(kStartFileRunKey), where, value, "\"" + exe + "\"")};
}

}  // namespace ordivex::doctor
