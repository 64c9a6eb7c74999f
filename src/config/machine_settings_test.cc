/*
 * Checks the machine-wide settings at two levels. The first tests put real files into a temporary
 * folder and call readMachineFolder on it, which needs root because the files must be root's. The
 * later ones hand ready-made settings to loadConfig through its reader argument and look at how
 * they merge with the environment's and the user's own, so they run as any user. The fixture
 * points XDG_CONFIG_HOME at the temporary folder for each test and puts the old value back
 * afterwards.
 */
#include "config/machine_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "config/config.h"
#include "config/config_texts.h"
#include "testing/temp_dir.h"

namespace ordivex {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Another user than root and the one running the tests.
constexpr uid_t kOtherUser = 54321;

// A machine-wide folder and a user's configuration home in a temporary
// folder. The machine-wide files must be root's: the tests that make them
// run as root (as the card tests do) and are skipped otherwise.
class MachineSettingsTest : public ::testing::Test {
 protected:
  // The outer folder gets 0755 so that the forked child, which runs as another user, can pass
  // through it to the machine-wide files. The user's folder gets 0700, private to whoever runs the
  // tests.
  void SetUp() override {
    ::chmod(root_.c_str(), 0755);
    fs::create_directories(machine_);
    fs::permissions(machine_, fs::perms(0755));
    fs::create_directories(root_ + "/home/zentavolta-ordivex");
    fs::permissions(root_ + "/home/zentavolta-ordivex", fs::perms(0700));
    // The value is copied into a string because the setenv below may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) oldXdg_ = old;
    ::setenv("XDG_CONFIG_HOME", (root_ + "/home").c_str(), 1);
  }
  void TearDown() override {
    // An unset variable and an empty one are kept apart: only the optional's absence leads to
    // unsetenv.
    if (oldXdg_) {
      ::setenv("XDG_CONFIG_HOME", oldXdg_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  static void write(const std::string& path, const std::string& content, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
  }
  // Uses lstat, so for a symbolic link this is the mode of the link itself and not of its target.
  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
  MachineSettings read(Warnings& warnings) const { return readMachineFolder(machine_, warnings); }

  // The order of these members matters: root_ is built from tmp_ and machine_ from root_, and
  // members are initialised in the order of declaration.
  TempDir tmp_{"machine"};
  const std::string root_ = tmp_.path();
  const std::string machine_ = root_ + "/etc/zentavolta-ordivex";
  std::optional<std::string> oldXdg_;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave the test body running.
#define SKIP_UNLESS_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "root's files need root"

TEST_F(MachineSettingsTest, OriginsAndSwitchOfRootsFolder) {
  SKIP_UNLESS_ROOT();
  // Five kinds of line in one text: a comment, a CRLF end, an origin, a blank line and a second
  // origin. Only the two origins may come out, in this order.
  write(machine_ + "/origins",
        "# the web application\r\nhttps://app.example\n\nhttps://b.example\n");
  // The file is empty because its presence alone is the switch.
  write(machine_ + "/production", "");
  Warnings warnings;
  const MachineSettings m = read(warnings);
  EXPECT_EQ(m.origins, (std::vector<std::string>{"https://app.example", "https://b.example"}));
  EXPECT_EQ(m.originsSource, machine_ + "/origins");
  EXPECT_TRUE(m.production);
  EXPECT_EQ(m.productionSource, machine_ + "/production");
  EXPECT_TRUE(warnings.empty()) << warnings.front();

  // No folder, or an empty one: nothing, quietly.
  fs::remove_all(machine_ + "/origins");
  fs::remove_all(machine_ + "/production");
  Warnings none;
  const MachineSettings empty = read(none);
  EXPECT_TRUE(empty.origins.empty());
  EXPECT_FALSE(empty.production);
  // Now the folder itself is gone, which must be as quiet as an empty one; the same warnings list
  // is used for both reads.
  fs::remove_all(machine_);
  EXPECT_FALSE(read(none).production);
  EXPECT_TRUE(none.empty()) << none.front();
}

TEST_F(MachineSettingsTest, WhatIsNotRootsAloneIsIgnoredAndNeverRepaired) {
  SKIP_UNLESS_ROOT();
  const std::string origins = machine_ + "/origins";
  const std::string production = machine_ + "/production";
  // Each case spoils one thing in a folder that is otherwise in order. A fault of the folder drops
  // both settings, while a fault of one file leaves the other in use.
  const struct Case {
    const char* name;
    std::function<void()> make;
    std::string_view warned;  // a warning holding this
    bool originsUsed, productionUsed;
  } cases[] = {
      {"folder someone else's", [&] { ::chown(machine_.c_str(), kOtherUser, 0); },
       warning::kNotRoots, false, false},
      {"folder writable by others", [&] { ::chmod(machine_.c_str(), 0777); },
       warning::kWritableByOthers, false, false},
      {"origins writable by the group", [&] { ::chmod(origins.c_str(), 0664); },
       warning::kWritableByOthers, false, true},
      {"origins someone else's", [&] { ::chown(origins.c_str(), kOtherUser, 0); },
       warning::kNotRoots, false, true},
      {"origins a symbolic link",
       [&] {
         // The target is itself an ordinary root file with a valid origin, so only the link can be
         // the reason for ignoring it.
         write(root_ + "/elsewhere", "https://evil.example\n");
         fs::remove(origins);
         fs::create_symlink(root_ + "/elsewhere", origins);
       },
       warning::kSymlink, false, true},
      {"production someone else's", [&] { ::chown(production.c_str(), kOtherUser, 0); },
       warning::kNotRoots, true, false},
      {"production a folder",
       [&] {
         fs::remove(production);
         fs::create_directory(production);
       },
       warning::kNotRegular, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::chown(machine_.c_str(), 0, 0);
    ::chmod(machine_.c_str(), 0755);
    // The case before may have left a link or a folder here. Without the removal, write would
    // follow the link and change its target, or fail to open the folder.
    fs::remove_all(origins);
    fs::remove_all(production);
    write(origins, "https://app.example\n");
    write(production, "");
    c.make();
    // Taken after make has spoiled the modes and before the read, so a repair by the read would
    // show as a difference.
    const mode_t folderMode = modeOf(machine_), originsMode = modeOf(origins);
    Warnings warnings;
    const MachineSettings m = read(warnings);
    EXPECT_EQ(!m.origins.empty(), c.originsUsed);
    EXPECT_EQ(m.production, c.productionUsed);
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings.front().find(c.warned), std::string::npos) << warnings.front();
    // The service never changes root's files.
    EXPECT_EQ(modeOf(machine_), folderMode);
    EXPECT_EQ(modeOf(origins), originsMode);
  }
}

TEST_F(MachineSettingsTest, ReportedWhenRootsFileCannotBeRead) {
  SKIP_UNLESS_ROOT();
  // A file of root's that only root may read counts for no one else: said
  // in the report of a user's service, since the administrator meant it.
  write(machine_ + "/origins", "https://app.example\n", 0600);
  write(machine_ + "/production", "", 0600);
  // The read runs in a child because setuid from root cannot be undone, and the rest of the tests
  // still need root.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Status 2 tells a failed change of user from a failed check, which gives 1. _exit ends the
    // child without running destructors or exit handlers, so it does not remove the temporary
    // folder the parent still uses.
    if (::setuid(kOtherUser) != 0) ::_exit(2);
    Warnings warnings;
    const MachineSettings m = readMachineFolder(machine_, warnings);
    // The order is fixed: readMachineFolder reads origins before production.
    const bool said = warnings.size() == 2 &&
                      warnings[0] == warning::machineSettingIgnored(machine_ + "/origins",
                                                                    warning::kUnreadable) &&
                      warnings[1] == warning::machineSettingIgnored(machine_ + "/production",
                                                                    warning::kUnreadable);
    ::_exit(m.origins.empty() && !m.production && said ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// loadConfig with the machine-wide settings given as they were read.
Config loaded(Settings env, MachineSettings machine) {
  Expected<Config> c = loadConfig(std::move(env), [&](Warnings&) { return machine; });
  EXPECT_TRUE(c.ok());
  return std::move(*c);
}

TEST_F(MachineSettingsTest, MachineOriginsComeAfterTheUsersOwn) {
  write(root_ + "/home/zentavolta-ordivex/origins", "https://user.example\n");
  Settings env;
  env.allowedOrigins = {"https://env.example", "http://localhost:3000"};
  MachineSettings machine;
  machine.origins = {"https://app.example", "https://user.example"};
  machine.originsSource = "/etc/zentavolta-ordivex/origins";
  const Config c = loaded(env, machine);
  EXPECT_EQ(c.settings.allowedOrigins,
            (std::vector<std::string>{"https://env.example", "http://localhost:3000",
                                      "https://user.example", "https://app.example",
                                      "https://user.example"}));
  // The counts cover the tail of the list: 1 from the user's file, then 2 from the machine,
  // duplicate included.
  EXPECT_EQ(c.extraOrigins, 1u);
  EXPECT_EQ(c.machineOrigins, 2u);
  EXPECT_EQ(c.machineOriginsSource, "/etc/zentavolta-ordivex/origins");
  EXPECT_FALSE(c.pairingToken.empty());
}

TEST_F(MachineSettingsTest, SwitchTurnsOffTheDevelopmentOriginsAndMode) {
  write(root_ + "/home/zentavolta-ordivex/origins",
        "http://127.0.0.1:3000\nhttp://localhost:5173\n");
  Settings env;
  env.allowedOrigins = {"https://zentavolta.example", "http://localhost:3000"};
  env.allowNoToken = true;
  MachineSettings machine;
  machine.production = true;
  machine.productionSource = "/etc/zentavolta-ordivex/production";
  // The administrator's own list may name them.
  machine.origins = {"http://localhost:3000"};
  machine.originsSource = "/etc/zentavolta-ordivex/origins";
  const Config c = loaded(env, machine);
  EXPECT_EQ(c.settings.allowedOrigins,
            (std::vector<std::string>{"https://zentavolta.example", "http://localhost:5173",
                                      "http://localhost:3000"}));
  EXPECT_FALSE(c.settings.allowNoToken);
  // With the request for no token refused, a token must exist again, along with its path.
  EXPECT_FALSE(c.pairingToken.empty());
  EXPECT_FALSE(c.tokenPath.empty());
  EXPECT_NE(std::find(c.warnings.begin(), c.warnings.end(),
                      productionLine("/etc/zentavolta-ordivex/production")),
            c.warnings.end());
  EXPECT_NE(std::find(c.warnings.begin(), c.warnings.end(),
                      noTokenModeRefusedLine("/etc/zentavolta-ordivex/production")),
            c.warnings.end());

  // Off: the development mode stays, and says nothing.
  const Config dev = loaded(env, MachineSettings{});
  EXPECT_TRUE(dev.settings.allowNoToken);
  EXPECT_TRUE(dev.pairingToken.empty());
  for (const auto& w : dev.warnings) EXPECT_EQ(w.find("production"), std::string::npos) << w;
}

}  // namespace
}  // namespace ordivex
