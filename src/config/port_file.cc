/*
 * Stores one port number as text in the configuration folder and reads it back, giving nothing
 * unless the trimmed content parses strictly as an integer.
 */
#include "config/port_file.h"

#include "base/file_io.h"
#include "base/path_join.h"
#include "base/trim.h"
#include "config/settings.h"

namespace ordivex {

std::optional<std::int64_t> readRememberedPort(const ConfigFolder& folder, Warnings& warnings) {
  const Expected<std::string, FileRefusal> content = folder.read("port", 64, 022, warnings);
  if (!content) return std::nullopt;
  const Expected<std::int64_t> port = parseStrictInt(trimSpace(*content));
  if (!port) return std::nullopt;
  return *port;
}

Expected<void> rememberPort(const std::string& folder, std::int64_t port) {
  if (auto made = makeDirs(folder, 0700); !made) return made;
  // Mode 0644 has neither of the write bits in the 022 passed when reading.
  return writeFileAtomically(joinPath({folder, "port"}), std::to_string(port) + "\n", 0644);
}

}  // namespace ordivex
