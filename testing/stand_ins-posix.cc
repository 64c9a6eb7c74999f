/*
 * Puts a test's scripts first on PATH by changing the environment of the whole process.
 */
#include "testing/stand_ins.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace ordivex::testing {

StandIns::StandIns(std::string_view name) : dir_(name) {
  ::mkdir((dir_.path() + "/bin").c_str(), 0755);
  const char* path = std::getenv("PATH");
  // Copied now, since the setenv below may overwrite the text getenv points to.
  savedPath_ = path ? path : "/usr/bin:/bin";
  ::setenv("PATH", (dir_.path() + "/bin:/usr/bin:/bin").c_str(), 1);
  ::setenv("FAKE_DIR", dir_.path().c_str(), 1);
}

StandIns::~StandIns() {
  ::setenv("PATH", savedPath_.c_str(), 1);
  ::unsetenv("FAKE_DIR");
}

bool StandIns::add(std::string_view program, std::string_view script) {
  const std::string file = dir_.path() + "/bin/" + std::string(program);
  {
    // Closed before the script is used: Linux refuses to run a file still open for writing.
    std::ofstream out(file, std::ios::binary);
    out << script;
    if (!out.flush()) return false;
  }
  return ::chmod(file.c_str(), 0755) == 0;
}

}  // namespace ordivex::testing
