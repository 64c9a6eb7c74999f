/*
 * Makes the running program's reported path absolute, using the directory captured at static
 * initialisation. A failed getcwd is stored in kStartDir and surfaces only when a relative path
 * needs it.
 */
#include "base/exe_path.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "base/sys_error.h"

namespace ordivex {

namespace {

StartDir takeStartDir() {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    // Only ERANGE means the buffer was too small; growing it cures no other error.
    if (errno != ERANGE) break;
    buf.resize(buf.size() * 2);
  }
  return fail(sysErrorText("getcwd", {}, errno));
}

// Taken during static initialisation, before main and before anything in
// the process could change directory.
const StartDir kStartDir = takeStartDir();

}  // namespace

// Static initialisers in other source files must not call this: they may run before kStartDir is
// built.
const StartDir& startDir() { return kStartDir; }

Expected<std::string> absoluteExecutable(std::string_view reported, const StartDir& dir) {
  if (reported.empty()) return fail("cannot find executable path");
  if (isAbsolutePath(reported)) return std::string(reported);
  if (!dir) return fail(dir.error());
  if (reported.size() > 2 && reported.substr(0, 2) == "./") reported.remove_prefix(2);
  std::string path = *dir;
  path += '/';
  path += reported;
  return path;
}

Expected<std::string> executablePath() {
  return absoluteExecutable(reportedExecutable(), startDir());
}

}  // namespace ordivex
