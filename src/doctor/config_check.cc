/*
 * Reports on the configuration folder, the token, the machine settings and the allowed origins, in
 * that order save that complaints about the origins file come ahead of the machine settings. One
 * ConfigFolder, opened without repair, serves both the token and the origins file. The machine
 * settings are read before the token is judged because production mode changes that verdict.
 */
#include "doctor/config_check.h"

#include <vector>

#include "base/path_join.h"
#include "base/trim.h"
#include "config/browser_origin.h"
#include "config/config_folder.h"
#include "config/config_texts.h"
#include "config/machine_settings.h"
#include "config/origins_file.h"
#include "config/token_store.h"
#include "doctor/doctor_texts.h"

namespace ordivex::doctor {

namespace {

constexpr std::size_t kTokenFileCap = 4096;

// A start-up warning without its "[ordivex] " prefix.
std::string unprefixed(std::string_view line) {
  // A line without the prefix comes back unchanged.
  constexpr std::string_view kPrefix = "[ordivex] ";
  if (line.substr(0, kPrefix.size()) == kPrefix) line.remove_prefix(kPrefix.size());
  return std::string(line);
}

std::string untrustedAdvice(std::string_view reason, const std::string& path, const char* mode) {
  // Only a file's owner (or root) may change its mode, so chmod advice would be of no use when
  // someone else owns it.
  if (reason == warning::kOwnedByOther) return std::string(kOwnedByOtherAdvice);
  return chmodAdvice(mode, path);
}

CheckResult folderLine(const ConfigFolder& folder, const Warnings& warnings, bool exists) {
  const std::string& dir = folder.path();
  // Must come before the trust test, so that a folder not made yet is a skip and not a failure.
  if (!exists) {
    return skipped("config-folder", configFolderAbsentLine(dir), std::string(kMadeAtFirstStart));
  }
  if (!folder.trusted()) {
    const std::string reason = warnings.empty() ? std::string() : warnings.front();
    // Searched for, not compared, because the warning is a longer sentence around this text. With
    // no warning at all the reason is empty and the advice falls to mode 700.
    const bool other = reason.find(warning::kOwnedByOther) != std::string::npos;
    return failed(
        "config-folder", unprefixed(reason),
        untrustedAdvice(other ? warning::kOwnedByOther : warning::kWritableByOthers, dir, "700"));
  }
  return passed("config-folder", configFolderLine(dir));
}

CheckResult tokenLine(const ConfigFolder& folder, const Settings& settings) {
  using Kind = FileRefusal::Kind;
  const std::string path = joinPath({folder.path(), "token"});
  // In this mode the token file is not looked at, so even a good one does not change the failure.
  if (settings.allowNoToken) {
    return failed("token", std::string(kNoTokenMode), std::string(kNoTokenModeAdvice));
  }
  Warnings ignored;
  const Expected<std::string, FileRefusal> content =
      folder.read("token", kTokenFileCap, 077, ignored);
  if (!content) {
    const FileRefusal& r = content.error();
    switch (r.kind) {
      case Kind::missing:
        return skipped("token", tokenAbsentLine(path), std::string(kMadeAtFirstStart));
      case Kind::unreadable:
        return failed("token", tokenUnreadableLine(path), std::string(kDeleteTokenAdvice));
      case Kind::refused:
        return failed("token", tokenRefusedLine(path, r.reason), std::string(kDeleteTokenAdvice));
      case Kind::untrusted:
        // The fault lies with the folder here, so a chmod of the token itself would not help.
        if (r.reason == warning::kFolderUntrusted) {
          return failed("token", tokenUnusedLine(path, r.reason),
                        std::string(kFixFolderFirstAdvice));
        }
        return failed("token", tokenUntrustedLine(path, r.reason),
                      untrustedAdvice(r.reason, path, "600"));
    }
  }
  // Trimmed first, so a newline at the end of the file does no harm.
  if (!isTokenText(trimSpace(*content))) {
    return failed("token", tokenMalformedLine(path), std::string(kDeleteTokenAdvice));
  }
  return passed("token", tokenFoundLine(path));
}

}  // namespace

CheckResults checkConfig(const Settings& settings, const std::string& dir,
                         const MachineSettingsReader& readMachine) {
  CheckResults out;
  Warnings folderWarnings;
  const ConfigFolder folder(dir, folderWarnings, Repair::none);
  out.push_back(folderLine(folder, folderWarnings, folder.found()));
  // What the administrator fixed for every user, as the service takes it.
  Warnings machineWarnings;
  const MachineSettings machine = readMachine(machineWarnings);
  Settings effective = settings;
  // Production overrides the setting: with allowNoToken set, tokenLine still goes on to judge the
  // token file. The change is made on a copy, as `settings` is const.
  if (machine.production) effective.allowNoToken = false;
  out.push_back(tokenLine(folder, effective));

  // The origins, as the start-up report gives them.
  Warnings originWarnings;
  const std::vector<std::string> extra = readExtraOrigins(folder, originWarnings);
  const std::string originsPath = joinPath({dir, "origins"});
  for (const auto& w : originWarnings) {
    out.push_back(failed("origins", unprefixed(w), fixOriginsAdvice(originsPath)));
  }
  std::vector<std::string> all = settings.allowedOrigins.ordered();
  all.insert(all.end(), extra.begin(), extra.end());
  // The order matters: development origins are removed from the settings' and the file's entries
  // before the machine's are added, so one that the administrator named stays in the list.
  if (machine.production) std::erase_if(all, isDevelopmentOrigin);
  all.insert(all.end(), machine.origins.begin(), machine.origins.end());
  for (const auto& w : machineWarnings) {
    out.push_back(failed("machine-settings", unprefixed(w), std::string(kMachineSettingsAdvice)));
  }
  // A machine that sets neither origins nor production gets no passed line, though its warnings
  // are reported above.
  if (!machine.origins.empty() || machine.production) {
    out.push_back(passed("machine-settings",
                         machineSettingsLine(machine.origins.size(), machine.originsSource,
                                             machine.productionSource)));
  }
  std::string list;
  for (const auto& o : all) list += (list.empty() ? "" : ", ") + o;
  if (all.empty()) {
    out.push_back(failed("origins", std::string(kNoOrigin), nameOriginsAdvice(originsPath)));
  } else {
    out.push_back(passed("origins", originsLine(list, extra.size(), originsPath)));
  }
  // The form is checked apart from the summary, so "origins" may both pass, for having entries,
  // and fail once for each badly written one. Origins from the machine settings are checked too.
  for (const auto& o : all) {
    const std::string_view fault = originFormFault(o);
    if (fault.empty()) continue;
    out.push_back(failed("origins", unsentOriginLine(o, fault), std::string(kWriteOriginAdvice)));
  }
  return out;
}

}  // namespace ordivex::doctor
