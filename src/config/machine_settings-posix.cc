// Linux and macOS: the machine-wide folder, root's.
#include <optional>

#include "base/path_join.h"
#include "config/config_path.h"
#include "config/config_texts.h"
#include "config/machine_settings.h"
#include "config/origins_file.h"

namespace ordivex {

namespace {

// The switch file's content is not read; any size up to this is fine.
constexpr std::size_t kSwitchFileCap = 4096;

// The file `name` of the folder, or nothing; a file there that is not used
// is a warning (an unreadable one too: the administrator meant it to count).
std::optional<std::string> machineFile(const ConfigFolder& folder, std::string_view name,
                                       std::size_t cap, Warnings& warnings) {
  using Kind = FileRefusal::Kind;
  const Expected<std::string, FileRefusal> content = folder.read(name, cap, 022, warnings);
  if (content) return *content;
  const FileRefusal& r = content.error();
  if (r.kind == Kind::missing) return std::nullopt;
  const std::string path = joinPath({folder.path(), std::string(name)});
  warnings.push_back(warning::machineSettingIgnored(
      path, r.kind == Kind::unreadable ? warning::kUnreadable : std::string_view(r.reason)));
  return std::nullopt;
}

}  // namespace

MachineSettings readMachineFolder(const std::string& dir, Warnings& warnings) {
  MachineSettings m;
  const ConfigFolder folder(dir, warnings, Repair::none, Owner::root);
  if (!folder.found()) return m;
  const std::string originsPath = joinPath({dir, "origins"});
  if (auto text = machineFile(folder, "origins", kOriginsFileCap, warnings)) {
    m.origins = originsOfText(originsPath, *text, warnings);
    m.originsSource = originsPath;
  }
  if (machineFile(folder, "production", kSwitchFileCap, warnings)) {
    m.production = true;
    m.productionSource = joinPath({dir, "production"});
  }
  return m;
}

MachineSettings readMachineSettings(Warnings& warnings) {
  return readMachineFolder(machineSettingsPlace(), warnings);
}

}  // namespace ordivex
