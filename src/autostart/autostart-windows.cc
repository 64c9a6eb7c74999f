// Windows: the per-user Run key, whose programs Windows starts at each login.
// The value is the program's path between double quotes, so that a path with
// spaces names the program alone. Nothing is started now.
#include <windows.h>

#include "autostart/autostart.h"
#include "autostart/autostart_texts.h"
#include "base/exe_path.h"
#include "base/win_text.h"

namespace ordivex {

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValueName[] = L"ordivex";
constexpr char kRunEntry[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\ordivex";

std::string registryError(std::string_view operation, LSTATUS status) {
  return std::string(operation) + " " + kRunEntry + ": " +
         windowsReason(static_cast<unsigned long>(status));
}

}  // namespace

Expected<Installed> installAutostart() {
  const Expected<std::string> exe = executablePath();
  if (!exe) return fail(exe.error());
  const std::wstring command = L"\"" + toWide(*exe) + L"\"";
  HKEY key = nullptr;
  LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return fail(registryError("open", status));
  status =
      ::RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS) return fail(registryError("write", status));
  return Installed(runKeyInstalledLine(kRunEntry));
}

Expected<bool> uninstallAutostart() {
  HKEY key = nullptr;
  LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) return fail(registryError("open", status));
  status = ::RegDeleteValueW(key, kValueName);
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    return fail(registryError("remove", status));
  }
  return status == ERROR_SUCCESS;
}

// The package sets up the start at login of every user.
Expected<std::string> installAutostartForAllUsers() { return fail(std::string(kAllUsersByMsi)); }
Expected<std::string> uninstallAutostartForAllUsers() { return fail(std::string(kAllUsersByMsi)); }

}  // namespace ordivex
