/*
 * Checks that absoluteExecutable keeps drive and server paths unchanged and prefixes others with
 * the start directory, and that this process's own reported path counts as absolute.
 */
#include <gtest/gtest.h>

#include "base/exe_path.h"

namespace ordivex {
namespace {

// Windows reports paths with a drive or a server, which stay as they are.
TEST(ExecutablePathWindows, DrivesAndServersAreAbsolute) {
  const StartDir dir = std::string("C:\\Users\\u");
  struct Case {
    std::string_view reported;
    std::string path;
  };
  // "C:ordivex.exe" has no separator after its colon, so it counts as relative; the join adds "/"
  // even after a directory with backslashes.
  const Case cases[] = {
      {"Z:\\work\\build\\ordivex.exe", "Z:\\work\\build\\ordivex.exe"},
      {"c:/Program Files/ordivex.exe", "c:/Program Files/ordivex.exe"},
      {"\\\\server\\share\\ordivex.exe", "\\\\server\\share\\ordivex.exe"},
      {"ordivex.exe", "C:\\Users\\u/ordivex.exe"},
      {"C:ordivex.exe", "C:\\Users\\u/C:ordivex.exe"},
  };
  for (const auto& c : cases) {
    const Expected<std::string> r = absoluteExecutable(c.reported, dir);
    EXPECT_TRUE(r) << c.reported;
    EXPECT_EQ(r ? *r : std::string(), c.path) << c.reported;
  }
  EXPECT_TRUE(isAbsolutePath(reportedExecutable())) << reportedExecutable();
}

}  // namespace
}  // namespace ordivex
