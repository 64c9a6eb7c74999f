/*
 * Runs absoluteExecutable over a table of reported paths, with a known start directory and with a
 * failed one, and compares the path or the error text.
 */
#include "base/exe_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ordivex {
namespace {

TEST(ExecutablePath, MadeAbsoluteWithoutCleaning) {
  const StartDir dir = std::string("/home/u/work");
  const StartDir lost = fail("getcwd: no such file or directory");
  struct Case {
    std::string_view reported;
    // Held by reference, so dir and lost must outlive the table.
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
    const Expected<std::string> r = absoluteExecutable(c.reported, c.start);
    // Success maps to nullopt, so this one comparison checks both whether the call failed and with
    // which text.
    EXPECT_EQ(r ? std::nullopt : std::optional(r.error().text), c.error) << c.reported;
    // Dereferencing a failed result would throw from std::get, so the path is compared only after
    // a success that was also expected.
    if (!c.error && r) {
      EXPECT_EQ(*r, c.path) << c.reported;
    }
  }
}

}  // namespace
}  // namespace ordivex
