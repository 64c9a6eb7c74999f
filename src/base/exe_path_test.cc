#include "base/exe_path.h"

#include <gtest/gtest.h>

namespace ordivex {
namespace {

TEST(ExecutablePath, MadeAbsoluteWithoutCleaning) {
  const StartDir dir{"/home/u/work", std::nullopt};
  const StartDir lost{"", "getcwd: no such file or directory"};
  struct Case {
    std::string_view reported;
    const StartDir& start;
    std::string path;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"/usr/local/bin/ordivex", dir, "/usr/local/bin/ordivex", std::nullopt},
      // An absolute path never needs the start directory.
      {"/opt/a/../ordivex", lost, "/opt/a/../ordivex", std::nullopt},
      {"./ordivex", dir, "/home/u/work/ordivex", std::nullopt},
      {"../bin/./ordivex", dir, "/home/u/work/../bin/./ordivex", std::nullopt},
      {"bin/ordivex", dir, "/home/u/work/bin/ordivex", std::nullopt},
      // "./" is dropped only from a longer path.
      {"./", dir, "/home/u/work/./", std::nullopt},
      {".//ordivex", dir, "/home/u/work//ordivex", std::nullopt},
      {"./ordivex", lost, "", "getcwd: no such file or directory"},
      {"", dir, "", "cannot find executable path"},
  };
  for (const auto& c : cases) {
    const ExecutablePath r = absoluteExecutable(c.reported, c.start);
    EXPECT_EQ(r.error, c.error) << c.reported;
    if (!c.error) {
      EXPECT_EQ(r.path, c.path) << c.reported;
    }
  }
}

}  // namespace
}  // namespace ordivex
