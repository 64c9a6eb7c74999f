// The configuration checks on real folders and files: what the service would
// refuse or repair is a failure, and nothing is changed.
#include "doctor/config_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "testing/temp_dir.h"

namespace ordivex::doctor {
namespace {

// Forty-eight characters that the "all fine" row expects to pass as a well-formed token. The rows
// below keep pointers from c_str(), so this string has to outlive them.
const std::string kToken(48, 'a');

// Masking with 07777 drops the file type and keeps the bits chmod sets, so the result compares
// directly with a mode such as 0700. A path that cannot be read gives 0, a mode that no row with a
// folder or token expects, so a vanished file fails the comparison.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Each row builds its own folder, runs checkConfig once, then compares the whole list of lines and
// finally the modes left on disk.
TEST(DoctorConfig, StrictModesJudgedNeverRepaired) {
  struct Case {
    const char* name;
    // When false, the mode, token and origins fields are not used and checkConfig gets a path that
    // does not exist.
    bool folder;
    mode_t folderMode;
    const char* token;  // nullptr: no file
    mode_t tokenMode;
    const char* origins;                               // nullptr: no file
    // Compared as a whole vector: an extra, missing or reordered line fails the row.
    std::vector<std::pair<std::string, Status>> want;  // check and status, in order
  };
  // The folder weighs on the token: under a 0777 folder even a 0600 token fails, and with no
  // folder the token is skipped, not failed. In the last row two bad origin lines give two
  // failures, yet an ok origins line is still expected between them.
  const Case cases[] = {
      {"all fine",
       true,
       0700,
       kToken.c_str(),
       0600,
       "https://desk.example\n# note\n",
       {{"config-folder", Status::ok}, {"token", Status::ok}, {"origins", Status::ok}}},
      {"no folder yet",
       false,
       0,
       nullptr,
       0,
       nullptr,
       {{"config-folder", Status::skip}, {"token", Status::skip}, {"origins", Status::ok}}},
      {"folder 0777",
       true,
       0777,
       kToken.c_str(),
       0600,
       nullptr,
       {{"config-folder", Status::fail}, {"token", Status::fail}, {"origins", Status::ok}}},
      {"token readable by others",
       true,
       0700,
       kToken.c_str(),
       0644,
       nullptr,
       {{"config-folder", Status::ok}, {"token", Status::fail}, {"origins", Status::ok}}},
      {"token of the wrong form",
       true,
       0700,
       "not-a-token",
       0600,
       nullptr,
       {{"config-folder", Status::ok}, {"token", Status::fail}, {"origins", Status::ok}}},
      {"origin lines no browser sends",
       true,
       0700,
       kToken.c_str(),
       0600,
       "null\nhttps://Desk.example/\n",
       {{"config-folder", Status::ok},
        {"token", Status::ok},
        {"origins", Status::fail},
        {"origins", Status::ok},
        {"origins", Status::fail}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Created inside the loop so that no row sees the files of the one before.
    const testing::TempDir tmp("doctor-config");
    const std::string& home = tmp.path();
    // A subfolder, because the temporary folder itself already exists and the "no folder yet" row
    // needs a path that does not.
    const std::string dir = home + "/zentavolta-ordivex";
    if (c.folder) {
      ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
      if (c.token) {
        // The unnamed stream closes at the end of the statement, so the text is on disk before the
        // chmod and the check.
        std::ofstream(dir + "/token") << c.token;
        ASSERT_EQ(::chmod((dir + "/token").c_str(), c.tokenMode), 0);
      }
      if (c.origins) std::ofstream(dir + "/origins") << c.origins;
      // Set with chmod because mkdir's mode is cut by the umask: with 022, asking for 0777 would
      // leave 0755 and the row would test another mode.
      ASSERT_EQ(::chmod(dir.c_str(), c.folderMode), 0);
    }
    Settings settings;
    // One origin from the settings lets rows without an origins file still expect an ok origins
    // line.
    settings.allowedOrigins = {"http://localhost:3000"};
    const CheckResults got = checkConfig(settings, dir);
    std::vector<std::pair<std::string, Status>> seen;
    for (const auto& r : got) {
      seen.emplace_back(r.check, r.status);
      // The token never shows.
      EXPECT_EQ(r.detail.find(kToken), std::string::npos);
      // A failure has to tell the reader what to do; failLine would print an empty advice as
      // nothing at all.
      if (r.status == Status::fail) {
        EXPECT_FALSE(r.advice.empty()) << r.detail;
      }
    }
    EXPECT_EQ(seen, c.want);
    // Nothing was repaired.
    if (c.folder) {
      // A repair during the check would show here, for example 0777 turned into 0700.
      EXPECT_EQ(modeOf(dir), c.folderMode);
      if (c.token) {
        EXPECT_EQ(modeOf(dir + "/token"), c.tokenMode);
      }
    }
  }
}

// Pins the exact French wording and the position of the lines: folder first, then token, then
// origins.
TEST(DoctorConfig, LinesSayWhatAndWhatToDo) {
  const testing::TempDir tmp("doctor-config");
  const std::string& dir = tmp.path();
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  std::ofstream(dir + "/origins") << "https://a.example\n";
  ASSERT_EQ(::chmod((dir + "/origins").c_str(), 0600), 0);
  Settings settings;
  settings.allowedOrigins = {"http://localhost:3000"};
  const CheckResults got = checkConfig(settings, dir);
  // Stops the test before the indexing below could run past the end.
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0].detail, "dossier de configuration non fiable, ignoré : " + dir +
                               " (modifiable par d'autres utilisateurs)");
  EXPECT_EQ(got[0].advice, "chmod 700 '" + dir + "' (le service le corrige à son démarrage)");
  Settings dev;
  dev.allowNoToken = true;
  const CheckResults devGot = checkConfig(dev, "/nonexistent/ordivex");
  ASSERT_GE(devGot.size(), 3u);
  // The folder is absent here too, which alone would give a skipped token line; the development
  // mode turns it into a failure.
  EXPECT_EQ(devGot[1].status, Status::fail);
  EXPECT_EQ(devGot[1].detail, "mode de développement sans jeton (ORDIVEX_ALLOW_NO_TOKEN=1)");
  EXPECT_EQ(devGot[2].detail, "aucune origine autorisée");
}

TEST(DoctorConfig, MachineWideSettingsAsTheServiceTakesThem) {
  Settings dev;
  dev.allowedOrigins = {"https://zentavolta.example", "http://localhost:3000"};
  dev.allowNoToken = true;
  // Stands in for the machine's own settings, so the result does not depend on the computer
  // running the test.
  const auto reader = [](Warnings& warnings) {
    MachineSettings m;
    m.origins = {"https://app.example"};
    m.originsSource = "/etc/zentavolta-ordivex/origins";
    m.production = true;
    m.productionSource = "/etc/zentavolta-ordivex/production";
    warnings.push_back("[ordivex] réglage de la machine ignoré : /etc/x (illisible)");
    return m;
  };
  const CheckResults got = checkConfig(dev, "/nonexistent/ordivex", reader);
  // Collects the details of one check at one status, so the assertions below do not depend on
  // where the lines stand in the report.
  const auto line = [&](const std::string& check, Status status) {
    std::vector<std::string> details;
    for (const auto& r : got) {
      if (r.check == check && r.status == status) details.push_back(r.detail);
    }
    return details;
  };
  // The switch turns the development mode off: the token is looked at.
  EXPECT_TRUE(line("token", Status::fail).empty());
  // The warning was pushed with the "[ordivex] " prefix; the report line is expected without it.
  EXPECT_EQ(line("machine-settings", Status::fail),
            std::vector<std::string>{"réglage de la machine ignoré : /etc/x (illisible)"});
  EXPECT_EQ(line("machine-settings", Status::ok),
            std::vector<std::string>{
                "réglages de la machine : +1 origine(s) lue(s) dans "
                "/etc/zentavolta-ordivex/origins ; installation de production "
                "(/etc/zentavolta-ordivex/production) : origines de développement et mode sans "
                "jeton désactivés"});
  const std::vector<std::string> origins = line("origins", Status::ok);
  ASSERT_EQ(origins.size(), 1u);
  // Production removes the localhost origin that the settings allowed, while the https one stays
  // and the machine's origin follows it.
  EXPECT_EQ(origins[0].find("localhost"), std::string::npos) << origins[0];
  EXPECT_NE(origins[0].find("https://zentavolta.example, https://app.example"), std::string::npos)
      << origins[0];

  // None: no such line at all.
  const CheckResults none =
      checkConfig(dev, "/nonexistent/ordivex", [](Warnings&) { return MachineSettings{}; });
  for (const auto& r : none) EXPECT_NE(r.check, "machine-settings");
}

}  // namespace
}  // namespace ordivex::doctor
