/*
 * Checks the atomic file replacement on a real temporary folder: the resulting mode and content,
 * the error text, and that no stray file stays behind. The fixture fixes the umask around each
 * test, since the expected modes depend on it.
 */
#include "base/file_io.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace ordivex {
namespace {

class AtomicWriteTest : public ::testing::Test {
 protected:
  void SetUp() override { oldMask_ = ::umask(022); }
  void TearDown() override { ::umask(oldMask_); }

  // Lists the folder without "." and "..", so that a leftover temporary file would show up as an
  // extra name.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir_.c_str());
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
    return out;
  }

  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Drops the file type bits, leaving the permission, set-id and sticky bits.
    return st.st_mode & 07777;
  }

  // Declared before dir_, which is initialised from its path.
  const testing::TempDir tmp_{"fileio"};
  const std::string dir_ = tmp_.path();
  mode_t oldMask_ = 0;
};

TEST_F(AtomicWriteTest, NewFileGetsModeLessUmaskAndExistingKeepsItsMode) {
  const std::string path = dir_ + "/f";
  ASSERT_TRUE(writeFileAtomically(path, "one\n", 0666).ok());
  // 0666 less the umask 022 is 0644.
  EXPECT_EQ(modeOf(path), 0644u);
  Expected<std::string> content = readWholeFile(path);
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, "one\n");

  // 0640 differs from the 0600 passed next, so the mode found afterwards shows which of the two
  // won.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(writeFileAtomically(path, "two", 0600).ok());
  EXPECT_EQ(modeOf(path), 0640u);
  content = readWholeFile(path);
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, "two");
  EXPECT_EQ(names(), std::vector<std::string>{"f"});  // no temporary file left
}

TEST_F(AtomicWriteTest, FailureIsWordedWithThePathAndLeavesNothing) {
  const std::string path = dir_ + "/missing/f";
  const Expected<void> r = writeFileAtomically(path, "x", 0600);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "open " + path + ": no such file or directory");
  EXPECT_TRUE(names().empty());
}

}  // namespace
}  // namespace ordivex
