/*
 * Tables of inputs and expected results for joinPath and cleanPath, compared as exact text.
 * parentDir and baseName are not exercised here.
 */
#include "base/path_join.h"

#include <gtest/gtest.h>

namespace ordivex {
namespace {

TEST(PathJoinTest, JoinsAndCleans) {
  const struct {
    std::initializer_list<std::string_view> elems;
    std::string want;
  } cases[] = {
      {{"/home/u/", ".config"}, "/home/u/.config"},
      {{"", ".config"}, ".config"},
      {{"", ""}, ""},
      {{"/a//b", "./c", "d/"}, "/a/b/c/d"},
      {{"/a/b", "..", "c"}, "/a/c"},
      {{"/", "..", "x"}, "/x"},
      {{"a", "../..", "b"}, "../b"},
      {{"a", ".."}, "."},
      {{"", "Library", "LaunchAgents", "x.plist"}, "Library/LaunchAgents/x.plist"},
  };
  for (const auto& c : cases) EXPECT_EQ(joinPath(c.elems), c.want);
}

// Rooted and relative inputs differ on a surplus "..": "/a/b/../../.." has three for two names and
// stops at "/", while "../../x" keeps both of its own.
TEST(PathJoinTest, CleanPath) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", "."},         {"/", "/"},
      {"//", "/"},       {"/./", "/"},
      {"/..", "/"},      {"../../x", "../../x"},
      {"a/./b/", "a/b"}, {"/a/b/../../..", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace ordivex
