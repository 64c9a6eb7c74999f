/*
 * Exercises token loading against real files in a temporary directory. The tests prepare the
 * folder's content, call the loader, then compare the returned token with what is on disk,
 * including modes, inode and leftover entries. They cover first creation and reuse, accepted text
 * with surrounding space, malformed and blank files, and a directory standing where the file
 * belongs.
 */
#include "config/token_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "testing/temp_dir.h"

namespace ordivex {
namespace {

namespace fs = std::filesystem;

// loadOrCreateTokenIn for the folder at dir, its warnings dropped.
Expected<TokenFile> loadOrCreateTokenIn(const std::string& dir) {
  Warnings warnings;
  const ConfigFolder folder(dir, warnings);
  // This overload hides the two-argument function from ordinary lookup; the call reaches it
  // through the namespace of the ConfigFolder argument.
  return loadOrCreateTokenIn(folder, warnings);
}

class TokenFileTest : public ::testing::Test {
 protected:
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  // Stricter than isTokenText: a generated token has exactly 48 digits, two for each of its 24
  // bytes, so a kept token of another length does not pass for a new one.
  static bool isNewToken(const std::string& t) {
    return t.size() == 48 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
  }
  std::vector<std::string> dirEntries() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    return out;
  }

  // The order of these members matters: root_ is initialised from tmp_, and dir_ from root_. The
  // folder dir_ does not exist until a test or the loader creates it.
  const testing::TempDir tmp_{"token"};
  const std::string root_ = tmp_.path();
  const std::string dir_ = root_ + "/cfg/zentavolta-ordivex";
};

TEST_F(TokenFileTest, CreatesDirectoryAndFileWithPrivateModes) {
  // Fixes the umask so that the expected modes do not depend on the caller's. It is process-wide,
  // hence restored right after the call; 022 removes no bit from 0700 or 0600.
  const mode_t old = ::umask(022);
  const TokenFile t = loadOrCreateTokenIn(dir_).value();
  ::umask(old);
  EXPECT_EQ(t.path, dir_ + "/token");
  EXPECT_TRUE(isNewToken(t.token)) << t.token;
  EXPECT_EQ(read(t.path), t.token);  // no line feed
  struct stat st {};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions along with the setuid, setgid and
  // sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The parent was missing too, so it must have been created with the same private mode.
  ASSERT_EQ(::stat((root_ + "/cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(t.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(dirEntries(), std::vector<std::string>{"token"});  // no temporary left

  // A second start reuses it and leaves the file as it was.
  struct stat before {};
  ::stat(t.path.c_str(), &before);
  EXPECT_EQ(loadOrCreateTokenIn(dir_)->token, t.token);
  struct stat after {};
  ::stat(t.path.c_str(), &after);
  // The inode would normally change if the file were replaced, and the modification time if it
  // were rewritten in place.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(TokenFileTest, ExistingTokenIsTrimmedAndKept) {
  const std::string t48 = "0123456789abcdef0123456789abcdef0123456789abcdef";
  // The shortest and longest lengths accepted, both inclusive.
  const std::string t32(32, 'a'), t128(128, '0');
  // The bytes C2 A0 are a no-break space in UTF-8, so trimming must handle more than ASCII blanks.
  const struct {
    std::string content, want;
  } cases[] = {
      {t48 + "\n", t48},
      {t48 + "\r\n", t48},
      {"  " + t48 + "  ", t48},
      {"\xC2\xA0" + t32 + "\xC2\xA0", t32},
      {t128, t128},
  };
  fs::create_directories(dir_);
  for (const auto& c : cases) {
    write(dir_ + "/token", c.content);
    ::chmod((dir_ + "/token").c_str(), 0600);
    EXPECT_EQ(loadOrCreateTokenIn(dir_)->token, c.want);
    // Trimming applies to the returned token only; the file keeps its surrounding space.
    EXPECT_EQ(read(dir_ + "/token"), c.content) << "rewritten";
  }
}

TEST_F(TokenFileTest, MalformedTokenIsReplacedWithAWarning) {
  fs::create_directories(dir_);
  // Lengths 31 and 129 lie just outside the limits. The upper-case text has a valid length but
  // wrong characters, and the last entry, 81 characters long, fails only through its inner space.
  const std::vector<std::string> contents = {"abc",
                                             "Ten-Chars!",
                                             "hello\n",
                                             std::string(31, 'a'),
                                             std::string(129, 'a'),
                                             "0123456789ABCDEF0123456789ABCDEF",
                                             std::string(40, 'a') + " " + std::string(40, 'a')};
  for (const std::string& content : contents) {
    write(dir_ + "/token", content);
    ::chmod((dir_ + "/token").c_str(), 0600);
    Warnings warnings;
    const ConfigFolder folder(dir_, warnings);
    const TokenFile t = loadOrCreateTokenIn(folder, warnings).value();
    EXPECT_TRUE(isNewToken(t.token)) << content;
    EXPECT_EQ(read(t.path), t.token);
    struct stat st {};
    ASSERT_EQ(::stat(t.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Comparing the whole vector also proves that no other warning was added.
    EXPECT_EQ(warnings, std::vector<std::string>{"[ordivex] jeton mal formé (32 à 128 caractères "
                                                 "0-9a-f attendus), remplacé par un nouveau : " +
                                                 t.path})
        << content;
  }
}

TEST_F(TokenFileTest, BlankFileIsReplaced) {
  fs::create_directories(dir_);
  write(dir_ + "/token", " \n\t\r\n");
  const TokenFile t = loadOrCreateTokenIn(dir_).value();
  EXPECT_TRUE(isNewToken(t.token));
  EXPECT_EQ(read(t.path), t.token);
}

TEST_F(TokenFileTest, DirectoryInPlaceGivesFreshTokenEachTimeAndWritesNothing) {
  fs::create_directories(dir_ + "/token");
  const TokenFile a = loadOrCreateTokenIn(dir_).value();
  const TokenFile b = loadOrCreateTokenIn(dir_).value();
  EXPECT_TRUE(isNewToken(a.token));
  EXPECT_TRUE(isNewToken(b.token));
  // Nothing could be stored, so the second call cannot find the first call's token.
  EXPECT_NE(a.token, b.token);
  EXPECT_EQ(dirEntries(), std::vector<std::string>{"token"});
  EXPECT_TRUE(fs::is_empty(dir_ + "/token"));
}

}  // namespace
}  // namespace ordivex
