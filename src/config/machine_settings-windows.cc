// Windows: the policy key HKLM\Software\Policies\ZentaVolta\ordivex (its
// 64-bit view), where group policy or the per-machine installer puts the
// values, and which only administrators may write. AllowedOrigins is a
// REG_SZ of origins separated by commas, or a REG_MULTI_SZ of one origin a
// string; Production is a REG_DWORD, on when not 0.
#include <windows.h>

#include <optional>

#include "base/win_text.h"
#include "config/config_path.h"
#include "config/config_texts.h"
#include "config/machine_settings.h"
#include "config/origins_file.h"

namespace ordivex {

namespace {

constexpr wchar_t kPolicyKey[] = L"Software\\Policies\\ZentaVolta\\ordivex";

struct Value {
  DWORD type = REG_NONE;
  std::string bytes;
};

// The value, or nothing when it is not there; one that cannot be read is a
// warning.
std::optional<Value> readValue(HKEY key, const wchar_t* name, const std::string& place,
                               Warnings& warnings) {
  Value v;
  DWORD size = 0;
  LSTATUS status = ::RegQueryValueExW(key, name, nullptr, &v.type, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (status == ERROR_SUCCESS && size > kOriginsFileCap) {
    warnings.push_back(warning::machineSettingIgnored(place, warning::tooLarge(kOriginsFileCap)));
    return std::nullopt;
  }
  if (status == ERROR_SUCCESS) {
    v.bytes.resize(size);
    status = ::RegQueryValueExW(key, name, nullptr, &v.type,
                                reinterpret_cast<BYTE*>(v.bytes.data()), &size);
    v.bytes.resize(size);
  }
  if (status != ERROR_SUCCESS) {
    warnings.push_back(
        warning::machineSettingIgnored(place, windowsReason(static_cast<unsigned long>(status))));
    return std::nullopt;
  }
  return v;
}

// A REG_SZ or REG_MULTI_SZ as lines of the origins file's form.
std::optional<std::string> originsLines(const Value& v) {
  if (v.type != REG_SZ && v.type != REG_MULTI_SZ) return std::nullopt;
  std::wstring wide(v.bytes.size() / sizeof(wchar_t), L'\0');
  v.bytes.copy(reinterpret_cast<char*>(wide.data()), wide.size() * sizeof(wchar_t));
  std::string text = toUtf8(wide);
  // The strings' ends (and the REG_SZ's commas) become line ends.
  for (char& c : text) {
    if (c == '\0' || (v.type == REG_SZ && c == ',')) c = '\n';
  }
  return text;
}

}  // namespace

MachineSettings readMachineSettings(Warnings& warnings) {
  MachineSettings m;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPolicyKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS) {
    return m;
  }
  const std::string place = machineSettingsPlace();
  const std::string originsPlace = place + "\\AllowedOrigins";
  if (auto v = readValue(key, L"AllowedOrigins", originsPlace, warnings)) {
    if (auto lines = originsLines(*v)) {
      m.origins = originsOfText(originsPlace, *lines, warnings);
      m.originsSource = originsPlace;
    } else {
      warnings.push_back(
          warning::machineSettingIgnored(originsPlace, warning::kUnexpectedValueType));
    }
  }
  const std::string productionPlace = place + "\\Production";
  if (auto v = readValue(key, L"Production", productionPlace, warnings)) {
    if (v->type == REG_DWORD && v->bytes.size() == sizeof(DWORD)) {
      DWORD on = 0;
      v->bytes.copy(reinterpret_cast<char*>(&on), sizeof on);
      m.production = on != 0;
      if (m.production) m.productionSource = productionPlace;
    } else {
      warnings.push_back(
          warning::machineSettingIgnored(productionPlace, warning::kUnexpectedValueType));
    }
  }
  ::RegCloseKey(key);
  return m;
}

}  // namespace ordivex
