#include "base/exe_path.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "base/sys_error.h"

namespace ordivex {

namespace {

StartDir takeStartDir() {
  StartDir d;
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      d.path = buf.data();
      return d;
    }
    if (errno != ERANGE) break;
    buf.resize(buf.size() * 2);
  }
  d.error = sysErrorText("getcwd", {}, errno);
  return d;
}

// Taken during static initialisation, before main and before anything in
// the process could change directory.
const StartDir kStartDir = takeStartDir();

}  // namespace

const StartDir& startDir() { return kStartDir; }

ExecutablePath absoluteExecutable(std::string_view reported, const StartDir& dir) {
  ExecutablePath r;
  if (reported.empty()) {
    r.error = "cannot find executable path";
    return r;
  }
  if (isAbsolutePath(reported)) {
    r.path = reported;
    return r;
  }
  if (dir.error) {
    r.error = dir.error;
    return r;
  }
  if (reported.size() > 2 && reported.substr(0, 2) == "./") reported.remove_prefix(2);
  r.path = dir.path;
  r.path += '/';
  r.path += reported;
  return r;
}

ExecutablePath executablePath() { return absoluteExecutable(reportedExecutable(), startDir()); }

}  // namespace ordivex
