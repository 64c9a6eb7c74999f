// Linux: the file name handed to execve, which the kernel records in the
// auxiliary vector as AT_EXECFN. It is exactly what the caller of execve
// passed: "./ordivex" or "../bin/ordivex" stay relative, a symbolic link is
// not resolved. A shell or execvp that finds the program through PATH hands
// execve the directory from PATH joined with the name, so the value is
// absolute when that PATH entry is (a relative PATH entry such as "bin"
// gives a relative value, joined later to the start directory). Started as
// "ld.so ./ordivex", the value names the dynamic loader instead.
#include <sys/auxv.h>

#include "base/exe_path.h"

namespace ordivex {

std::string reportedExecutable() {
  const unsigned long v = ::getauxval(AT_EXECFN);
  if (v == 0) return "";
  return reinterpret_cast<const char*>(v);
}

bool isAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

}  // namespace ordivex
