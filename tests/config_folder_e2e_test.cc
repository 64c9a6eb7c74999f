// The configuration folder trusts no one else, against the real binary: a
// folder or file others may change is repaired when it is the user's and
// ignored when it is not, symbolic links and special files are never
// followed or waited on, and the origins file is capped and checked line by
// line. Under root, "someone else" is the user nobody (files are handed over
// with chown); rows that need it are skipped for a normal user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>

#include "service_fixture.h"
#include "service_process.h"

namespace ordivex::testing {
namespace {

namespace fs = std::filesystem;

// Serves as both the uid and the gid in giveToNobody.
constexpr uid_t kNobody = 65534;
// Written into the planted origins files. Whether a request from it gets 403 or 401 then shows if
// the service took the file into account.
const std::string kEvil = "https://evil.example";
// 48 hexadecimal digits, within the 32 to 128 the service expects, so a refusal comes from where
// the token was found and not from its form.
const std::string kPlanted = "feedfacefeedfacefeedfacefeedfacefeedfacefeedface";

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask keeps the
// setuid, setgid and sticky bits, so a stray one fails a comparison with 0700. A path that cannot
// be examined gives 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Tests plant files, call start(), then judge the result by the log, the file modes and the status
// from eid(): 403 when the origin is refused, 401 when the origin passes but the token does not,
// 503 when both pass and only the card service is missing.
class ConfigFolderE2E : public ServiceFixture {
 public:
  // The socket path leads nowhere, so an accepted request ends in 503 whatever readers or cards
  // the machine has. Call it after planting, since the checks are about what the service finds
  // when it starts.
  void start() { startService({{"PCSCLITE_CSOCK_NAME", home_.path() + "/no-pcscd.comm"}}); }

  // The status of GET /eid from origin with the bearer token (none if empty).
  int eid(const std::string& origin, const std::string& bearer) {
    std::vector<std::string> headers = {"Origin: " + origin};
    if (!bearer.empty()) headers.push_back("Authorization: Bearer " + bearer);
    auto r = roundTrip(port_, rawRequest("GET", "/eid", port_, headers));
    // -1 stands for no response at all, which matches none of the expected statuses.
    return r ? r->status : -1;
  }

  // lchown changes a link itself, not its target. Handing a file to another user needs root, hence
  // needsRoot in the table. A failed ASSERT here leaves only this helper; the caller carries on.
  static void giveToNobody(const std::string& path) {
    ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path;
  }
};

TEST_F(ConfigFolderE2E, NothingPlantedIsUsedAndWhatIsOwnedIsRepaired) {
  const bool root = ::geteuid() == 0;
  // The fixed seed gives the same bytes on each run, so a failure can be reproduced.
  std::mt19937 rng(20);
  std::string randomBytes(64 * 1024, '\0');
  for (auto& c : randomBytes) c = static_cast<char>(rng());
  const std::string big = [] {
    // The evil origin is the first line, so a reader that merely stopped at the 1048576-byte cap
    // would still accept it. The expected 403 shows that the whole file is dropped.
    std::string s = kEvil + "\n";
    while (s.size() <= 2 * 1024 * 1024) s += "https://filler.example\n";
    return s;
  }();

  struct Case {
    std::string name;
    bool needsRoot;
    std::function<void(ConfigFolderE2E&)> plant;
    std::vector<std::string> logLines;  // each found in the log, after the date
    bool evilRefused;                   // GET /eid from evil.example gives 403
    bool plantedTokenRefused;           // GET /eid with kPlanted gives 401
    mode_t dirMode, tokenMode;          // afterwards; 0: not checked
  };
  const auto& self = *this;
  const Case cases[] = {
      {"folder 0777, token and origins replaced by nobody",
       true,
       [](ConfigFolderE2E& t) {
         fs::create_directories(t.folder());
         // The chmod is needed because the umask of 022 would have cut 0777 down to 0755 at
         // creation.
         ASSERT_EQ(::chmod(t.folder().c_str(), 0777), 0);
         writeFile(t.tokenPath(), kPlanted);
         writeFile(t.originsPath(), kEvil + "\n");
         // Only the files change hands. The folder stays the user's, so it is repaired to 0700,
         // while the token is ignored and left at 0644 instead of being replaced.
         giveToNobody(t.tokenPath());
         giveToNobody(t.originsPath());
       },
       {"[ordivex] droits corrigés : " + self.folder() + " (0777 → 0700)",
        "[ordivex] jeton non fiable, ignoré : " + self.tokenPath() +
            " (appartient à un autre utilisateur) ; nouveau jeton pour cette exécution seulement, "
            "les pages appairées devront s'appairer à nouveau",
        "[ordivex] fichier d'origines ignoré : " + self.originsPath() +
            " (appartient à un autre utilisateur)"},
       true,
       true,
       0700,
       0644},
      {"folder owned by nobody",
       true,
       [](ConfigFolderE2E& t) {
         fs::create_directories(t.folder());
         writeFile(t.tokenPath(), kPlanted);
         writeFile(t.originsPath(), kEvil + "\n");
         // With the token at 0600 and still the user's, the folder's owner is the only thing
         // wrong, and that alone must rule out both files.
         ASSERT_EQ(::chmod(t.tokenPath().c_str(), 0600), 0);
         giveToNobody(t.folder());
       },
       {"[ordivex] dossier de configuration non fiable, ignoré : " + self.folder() +
            " (appartient à un autre utilisateur)",
        "[ordivex] jeton non fiable, ignoré : " + self.tokenPath() +
            " (dossier de configuration non fiable)",
        "[ordivex] fichier d'origines ignoré : " + self.originsPath() +
            " (dossier de configuration non fiable)"},
       true,
       true,
       0755,
       0600},
      {"token 0644 of the user's",
       false,
       [](ConfigFolderE2E& t) {
         fs::create_directories(t.folder());
         writeFile(t.tokenPath(), kPlanted);
         // Others could read this token but not change it, so it is repaired and stays in use:
         // plantedTokenRefused is false and the request with it gets 503.
         ASSERT_EQ(::chmod(t.tokenPath().c_str(), 0644), 0);
       },
       {"[ordivex] droits corrigés : " + self.tokenPath() + " (0644 → 0600)"},
       true,
       false,
       0755,
       0600},
      {"origins 0666 of the user's",
       false,
       [](ConfigFolderE2E& t) {
         fs::create_directories(t.folder());
         writeFile(t.originsPath(), kEvil + "\n");
         // The one row where the evil origin is let in: the file is the user's own, so its mode is
         // repaired and its line counts. A request without a token then gets 401, not 403.
         ASSERT_EQ(::chmod(t.originsPath().c_str(), 0666), 0);
       },
       {"[ordivex] droits corrigés : " + self.originsPath() + " (0666 → 0644)",
        "[ordivex] +1 origine(s) lue(s) dans " + self.folder() + "/origins"},
       false,
       true,
       0755,
       0600},
      {"token a symbolic link to a file",
       false,
       [](ConfigFolderE2E& t) {
         fs::create_directories(t.folder());
         // The target holds a well-formed token, so following the link would show up as 503
         // instead of 401.
         writeFile(t.home_.path() + "/elsewhere", kPlanted);
         fs::create_symlink(t.home_.path() + "/elsewhere", t.tokenPath());
       },
       {"[ordivex] jeton illisible, remplacé par un nouveau : " + self.tokenPath() +
        " (lien symbolique)"},
       true,
       true,
       0755,
       0600},
      {"token a symbolic link to a FIFO",
       false,
       [](ConfigFolderE2E& t) {
         fs::create_directories(t.folder());
         // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the
         // service at startup.
         ASSERT_EQ(::mkfifo((t.home_.path() + "/fifo").c_str(), 0600), 0);
         fs::create_symlink(t.home_.path() + "/fifo", t.tokenPath());
       },
       {"[ordivex] jeton illisible, remplacé par un nouveau : " + self.tokenPath() +
        " (lien symbolique)"},
       true,
       true,
       0755,
       0600},
      {"token a symbolic link to /dev/zero",
       false,
       [](ConfigFolderE2E& t) {
         fs::create_directories(t.folder());
         // Reading this device never reaches an end of file, so a read of the whole file would not
         // finish.
         fs::create_symlink("/dev/zero", t.tokenPath());
       },
       {"[ordivex] jeton illisible, remplacé par un nouveau : " + self.tokenPath() +
        " (lien symbolique)"},
       true,
       true,
       0755,
       0600},
      {"token a FIFO",
       false,
       [](ConfigFolderE2E& t) {
         fs::create_directories(t.folder());
         // No link here: this row reaches the check for an ordinary file, which the link rows do
         // not.
         ASSERT_EQ(::mkfifo(t.tokenPath().c_str(), 0600), 0);
       },
       {"[ordivex] jeton illisible, remplacé par un nouveau : " + self.tokenPath() +
        " (pas un fichier ordinaire)"},
       true,
       true,
       0755,
       0600},
      {"origins a symbolic link",
       false,
       [](ConfigFolderE2E& t) {
         fs::create_directories(t.folder());
         writeFile(t.home_.path() + "/elsewhere", kEvil + "\n");
         fs::create_symlink(t.home_.path() + "/elsewhere", t.originsPath());
       },
       {"[ordivex] fichier d'origines ignoré : " + self.originsPath() + " (lien symbolique)"},
       true,
       true,
       0755,
       0600},
      {"origins of 2 MiB",
       false,
       [&big](ConfigFolderE2E& t) {
         fs::create_directories(t.folder());
         writeFile(t.originsPath(), big);
       },
       {"[ordivex] fichier d'origines ignoré : " + self.originsPath() +
        " (plus de 1048576 octets)"},
       true,
       true,
       0755,
       0600},
      {"origins of random bytes",
       false,
       [&randomBytes](ConfigFolderE2E& t) {
         fs::create_directories(t.folder());
         // The last line is the evil origin followed by a terminal colour sequence. It must
         // neither be trimmed into a valid origin nor reach the log with its raw escape byte.
         writeFile(t.originsPath(), randomBytes + "\n" + kEvil + "\x1b[31m\n");
       },
       {"[ordivex] ligne ignorée dans " + self.originsPath() + ":"},
       true,
       true,
       0755,
       0600},
      {"origins with a null line",
       false,
       [](ConfigFolderE2E& t) {
         fs::create_directories(t.folder());
         writeFile(t.originsPath(), "# mine\nnull\n");
       },
       {"[ordivex] ligne ignorée dans " + self.originsPath() +
        ":2 : \"null\" (l'origine null n'est jamais autorisée)"},
       true,
       true,
       0755,
       0600},
      {"short token",
       false,
       [](ConfigFolderE2E& t) {
         fs::create_directories(t.folder());
         // Valid digits but only six of them, so the length alone is at fault; the 0600 below
         // rules out a complaint about the mode.
         writeFile(t.tokenPath(), "abc123\n");
         ASSERT_EQ(::chmod(t.tokenPath().c_str(), 0600), 0);
       },
       {"[ordivex] jeton mal formé (32 à 128 caractères 0-9a-f attendus), remplacé par un "
        "nouveau : " +
        self.tokenPath()},
       true,
       true,
       0755,
       0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) {
      // Prints and continues because GTEST_SKIP would end the whole test, including the rows that
      // need no root.
      std::cout << "skipped without root: " << c.name << "\n";
      continue;
    }
    fs::remove_all(home_.path() + "/.config");
    // Rows share these names outside the configuration folder. A leftover would make mkfifo fail,
    // or make the check of the link's target run for a row that has no link.
    fs::remove_all(home_.path() + "/elsewhere");
    fs::remove_all(home_.path() + "/fifo");
    ::umask(022);
    // An ASSERT that fails inside plant returns from the lambda only, so the row still runs and
    // may report further failures.
    c.plant(*this);
    start();
    ASSERT_TRUE(service_->running()) << log();
    const std::string text = log();
    for (const auto& line : c.logLines) {
      // The leading space is the one after the date, so the message must start right there.
      EXPECT_NE(text.find(" " + line), std::string::npos) << line << "\n--- log:\n" << text;
    }
    // Never a raw control byte in the log, whatever the files hold.
    for (const char ch : text) {
      // The cast matters where char is signed: the bytes of accented letters, such as 0xC3 0xA9
      // for é, would be negative and look like control bytes.
      EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << text;
      // Stops at the first bad byte, so that the whole log is not printed once for each of them.
      if (ch != '\n' && static_cast<unsigned char>(ch) < 0x20) break;
    }
    // The random file is 64 KiB, so copying its rejected lines out in full would pass this limit.
    EXPECT_LT(text.size(), 16u * 1024) << "the log is flooded";
    // The origin check comes before the token check: 401 means the origin passed.
    EXPECT_EQ(eid(kEvil, ""), c.evilRefused ? 403 : 401);
    EXPECT_EQ(eid("null", ""), 403);
    // The test origin is an accepted one, so the status depends on the token alone.
    EXPECT_EQ(eid(kTestOrigin, kPlanted), c.plantedTokenRefused ? 401 : 503);
    EXPECT_EQ(modeOf(folder()), c.dirMode);
    // The mode is compared only for an ordinary file, as lstat on a link would give the link's own
    // mode.
    if (c.tokenMode != 0 && !fs::is_symlink(tokenPath()) && fs::is_regular_file(tokenPath())) {
      EXPECT_EQ(modeOf(tokenPath()), c.tokenMode);
    }
    if (fs::exists(home_.path() + "/elsewhere")) {
      EXPECT_NE(readFile(home_.path() + "/elsewhere"), "") << "the link's target was changed";
    }
  }
}

// A token of today's service, 48 digits written 0600, is used as it is and
// leaves no warning.
TEST_F(ConfigFolderE2E, TodaysTokenFileKeepsWorking) {
  fs::create_directories(folder());
  ASSERT_EQ(::chmod(folder().c_str(), 0700), 0);
  // Created with mode 0600 from the start, in a folder at 0700, so there is nothing to repair and
  // no line about it in the log.
  const int fd = ::open(tokenPath().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, kPlanted.data(), kPlanted.size()), static_cast<ssize_t>(kPlanted.size()));
  ::close(fd);
  start();
  EXPECT_EQ(eid(kTestOrigin, kPlanted), 503);  // past the token check, to the missing pcscd
  // Written without a final newline, the file must come back byte for byte: the service neither
  // rewrites nor normalises it.
  EXPECT_EQ(readFile(tokenPath()), kPlanted);
  EXPECT_EQ(modeOf(tokenPath()), 0600u);
  const std::string text = log();
  // The report's four lines (https included: no warning when the
  // certificate is first made), and the [::1] line where the system has it.
  const long lines = hasIpv6Loopback() ? 5 : 4;
  // The exact count is what proves there was no warning, since one more line of any kind breaks
  // it.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), lines) << text;
}

// A token that cannot be saved says so once: pages paired now must pair again
// after the next start.
TEST_F(ConfigFolderE2E, ATokenThatCannotBeSavedIsReported) {
  // A directory at the token's own path makes the final rename fail even for root, where removing
  // write permission would not.
  fs::create_directories(folder() + "/token");
  start();
  const std::string text = log();
  EXPECT_NE(text.find("[ordivex] jeton non enregistré (rename " + tokenPath() +
                      ": is a directory) : les pages appairées devront s'appairer à nouveau "
                      "après le prochain démarrage\n"),
            std::string::npos)
      << text;
  // The directory must still be there with nothing left inside it by the failed save.
  EXPECT_TRUE(fs::is_empty(tokenPath()));
}

}  // namespace
}  // namespace ordivex::testing
