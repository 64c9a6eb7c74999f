// macOS: the launch agent's property list, as install writes it for this
// executable.
#include <optional>

#include "autostart/autostart_plist.h"
#include "base/build_config.h"
#include "base/file_io.h"
#include "doctor/autostart_check.h"
#include "doctor/doctor_texts.h"

namespace ordivex::doctor {

CheckResults checkAutostart(const std::string& exe) {
  const std::string path = plistPath();
  Expected<std::string> content = readWholeFile(path);
  std::optional<std::string> text;
  if (content) text = std::move(*content);
  return {judgeStartFile(std::string(kStartFileAgent), path, text, plistContent(kAgentLabel, exe))};
}

}  // namespace ordivex::doctor
