// macOS: the executable path that the kernel hands to a new process, as
// dyld keeps it; relative when the program was started by a relative path,
// symbolic links not resolved.
#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>

#include "base/exe_path.h"

namespace ordivex {

std::string reportedExecutable() {
  std::vector<char> buf(1024);
  auto size = static_cast<std::uint32_t>(buf.size());
  if (::_NSGetExecutablePath(buf.data(), &size) != 0) {
    // The buffer was too small; size now holds the size needed.
    buf.resize(size);
    if (::_NSGetExecutablePath(buf.data(), &size) != 0) return "";
  }
  return buf.data();
}

bool isAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

}  // namespace ordivex
