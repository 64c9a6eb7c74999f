#include "app/usage.h"

#include <cstdio>

#include "app/app_texts.h"
#include "app/log_file.h"
#include "base/build_config.h"
#include "config/config_path.h"

namespace ordivex {

std::optional<InfoWord> infoWord(std::string_view firstArg) {
  if (firstArg == "--help" || firstArg == "-h") return InfoWord::help;
  if (firstArg == "--version" || firstArg == "-V") return InfoWord::version;
  return std::nullopt;
}

// Calls the overload that takes the version, not itself.
std::string versionText() { return ordivex::versionText(kServiceVersion); }

std::string usageText() {
  return helpText(kServiceVersion, configDir(), machineSettingsPlace(), logPlaces());
}

std::optional<int> answerInfoWord(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const auto word = infoWord(argv[1]);
  if (!word) return std::nullopt;
  const std::string text = *word == InfoWord::help ? usageText() : versionText();
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Output is buffered, so a failed write may show only at the flush; the status is then 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace ordivex
