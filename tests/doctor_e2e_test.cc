// `ordivex doctor` end to end, beside a private pcscd with virtual cards (the
// program runs itself through tests/with_pcscd.sh): everything fine, no
// pcscd, a folder others may write, another program on the port, a card that
// is not an eID, and --json against the lines.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "private_pcscd.h"
#include "service_fixture.h"
#include "service_process.h"
#include "virtual_card.h"

namespace ordivex::testing {
namespace {

using namespace std::chrono_literals;

// systemctl: "is-enabled pcscd.socket" says enabled; every other call
// (a systemd user manager) is not there, so install writes an XDG entry.
constexpr char kStandInSystemctl[] = R"(#!/bin/sh
[ "$1" = "is-enabled" ] && [ "$2" = "pcscd.socket" ] && { echo enabled; exit 0; }
exit 1
)";

// What a finished run left behind. An empty status equals no number, so comparing it with 0 or 1
// fails for a missing exit status as well as for a wrong one.
struct Outcome {
  std::optional<int> status;
  std::string out, err;
};

// Runs the program as a child process in an environment built by env() and judges it by its exit
// status and printed lines. Tests that need a running service start it first; the others give
// doctor a port from freePort() or one they hold themselves.
class DoctorE2E : public ServiceFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(besidePrivatePcscd());
    const std::string systemctl = bin_.path() + "/systemctl";
    writeFile(systemctl, kStandInSystemctl);
    ASSERT_EQ(::chmod(systemctl.c_str(), 0755), 0);
    path_ = withFakeDialog("#!/bin/sh\nexit 0\n");
  }

  // Returns a fresh map on each call, so a run can change its copy without touching the next one.
  // PATH and DISPLAY replace whatever serviceEnv() put there.
  std::map<std::string, std::string> env(int port) const {
    auto e = serviceEnv(home_.path(), port);
    e["PATH"] = path_;
    e["DISPLAY"] = display_.name();
    return e;
  }

  // The extra variables are applied last and win over env(): {"DISPLAY", gone} replaces the
  // fixture's display for that run alone. Output is collected after the wait for the exit, so it
  // is the whole text of a program that has ended.
  Outcome run(std::vector<std::string> args, int port,
              const std::map<std::string, std::string>& extra = {}) const {
    ProcessOptions o;
    o.args = std::move(args);
    o.env = env(port);
    for (const auto& [k, v] : extra) o.env[k] = v;
    ServiceProcess p(o);
    Outcome r;
    r.status = p.waitExit(60s);
    r.out = p.stdoutText();
    r.err = p.stderrText();
    return r;
  }

  // The service, installed for login (an XDG entry) and running, then
  // installed once more, as install asks when the service has not yet made
  // its certificate, so that the certificate is trusted too.
  void startInstalledService() {
    const Outcome installed = run({"install"}, 1);
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    ProcessOptions o;
    o.env = {{"PATH", path_}, {"DISPLAY", display_.name()}};
    // A failed ASSERT inside a helper returns from that helper only. The wrapper stops this
    // function too, and callers wrap startInstalledService() for the same reason.
    ASSERT_NO_FATAL_FAILURE(startProcess(std::move(o)));
    const Outcome trusted = run({"install"}, 1);
    ASSERT_EQ(trusted.status, 0) << trusted.out << trusted.err;
  }

  // A final newline adds no empty entry: "a\nb\n" gives two lines, and so does "a\nb". Empty text
  // gives an empty vector.
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // rfind with position 0 can match only at the start of the line, so this is a prefix test. What
  // follows the prefix, such as a pid or a path, is not checked.
  static bool hasLine(const std::string& text, const std::string& start) {
    for (const auto& l : lines(text)) {
      if (l.rfind(start, 0) == 0) return true;
    }
    return false;
  }

  // The statuses of the --json run, in order, through Python's json module.
  std::vector<std::string> jsonStatuses(const std::string& json) const {
    const std::string file = home_.path() + "/doctor.json";
    writeFile(file, json);
    const std::string out = home_.path() + "/statuses";
    // The script exits with an error unless the key sets match exactly, version is 1 and the
    // overall status is "fail" exactly when some check failed; a "skip" leaves it "ok". It prints
    // only after these assertions, one status per line. The file paths stand in single quotes, so
    // they must not contain one.
    const std::string cmd =
        "python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); a=r[\"checks\"]; "
        "assert set(r)=={\"version\",\"status\",\"ordivex\",\"checks\"} and r[\"version\"]==1; "
        "assert r[\"status\"]==(\"fail\" if any(x[\"status\"]==\"fail\" for x in a) else \"ok\"); "
        "assert all(set(x)=={\"check\",\"status\",\"detail\",\"advice\",\"reason\"} "
        "for x in a); print(\"\\n\".join(x[\"status\"] for x in a))' '" +
        file + "' > '" + out + "'";
    // EXPECT, because ASSERT cannot be used in a function that returns a value. After a failed
    // assertion the shell has still created the output file, empty, so the caller gets an empty
    // list.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << json;
    return lines(readFile(out));
  }
  // Translates the markers into the words of the JSON form, so the two lists can be compared in
  // order. A line without a known marker becomes "?" and its text, which equals no status and
  // shows up in the failure message.
  static std::vector<std::string> textStatuses(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& l : lines(text)) {
      out.push_back(l.rfind("[ok] ", 0) == 0   ? "ok"
                    : l.rfind("[!!] ", 0) == 0 ? "fail"
                    : l.rfind("[--] ", 0) == 0 ? "skip"
                                               : "?" + l);
    }
    return out;
  }

  // As a fixture member it outlives the VirtualCard objects in the test bodies, which are given
  // this folder.
  TempDir cards_;
  std::string path_;
};

TEST_F(DoctorE2E, EverythingFineThenJsonCarriesTheSameStatuses) {
  ASSERT_NO_FATAL_FAILURE(startInstalledService());
  VirtualCard card(cards_, 0);
  // Without this wait doctor could look at the reader before the card is in.
  ASSERT_TRUE(card.waitReady());
  const Outcome r = run({"doctor"}, port_);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("[!!]"), std::string::npos) << r.out;
  EXPECT_TRUE(hasLine(
      r.out, "[ok] le service répond sur http://127.0.0.1:" + std::to_string(port_) + " (v0.1.0)"))
      << r.out;
  EXPECT_TRUE(
      hasLine(r.out, "[ok] le service répond sur https://127.0.0.1:" + std::to_string(port_)))
      << r.out;
  EXPECT_TRUE(hasLine(r.out, "[ok] démarrage au login installé : lanceur XDG ")) << r.out;
  EXPECT_TRUE(hasLine(r.out, "[ok] jeton ")) << r.out;
  EXPECT_TRUE(hasLine(r.out,
                      "[ok] lecteur « Virtual PCD 00 00 » : carte eID belge (ATR 3B 98 13 40 0A "
                      "A5 03 01 01 01 AD 13 11)"))
      << r.out;
  // The empty second reader is skipped, not failed: the exit status above is still 0.
  EXPECT_TRUE(hasLine(r.out, "[--] lecteur « Virtual PCD 00 01 » : pas de carte")) << r.out;
  EXPECT_TRUE(hasLine(
      r.out, "[ok] affichage graphique du service : DISPLAY=" + display_.name() + " (joignable)"))
      << r.out;
  EXPECT_EQ(r.err, "");
  // Nothing read from the card: its identity SELECT alone.
  for (const auto& c : card.commands()) EXPECT_EQ(c.substr(0, 10), "00A4080C06") << c;
  // The token never shows.
  const std::string token = readFile(tokenPath()).substr(0, 48);
  // substr cuts at 48 characters and accepts a shorter file, so the length is checked before the
  // token is searched for.
  ASSERT_EQ(token.size(), 48u);
  EXPECT_EQ(r.out.find(token), std::string::npos);

  for (const char* word : {"-doctor", "--doctor"}) {
    EXPECT_EQ(run({word}, port_).status, 0) << word;
  }
  const Outcome j = run({"doctor", "--json"}, port_);
  EXPECT_EQ(j.status, 0) << j.out;
  // The JSON comes from a second run, so service, card and display must stay as they were for the
  // first. Order and number of checks count as well.
  EXPECT_EQ(jsonStatuses(j.out), textStatuses(r.out));
  EXPECT_EQ(j.out.find(token), std::string::npos);
}

// The display that counts is the one the service's dialog uses, connected to,
// not the terminal's that doctor runs in.
TEST_F(DoctorE2E, TheServicesDisplayNotTheTerminals) {
  ProcessOptions o;
  // The service gets an empty DISPLAY, while run() below gives doctor the fixture's display. Only
  // a doctor that asks about the service's display can fail here.
  o.env = {{"PATH", path_}, {"DISPLAY", ""}};
  ASSERT_NO_FATAL_FAILURE(startProcess(std::move(o)));
  Outcome r = run({"doctor"}, port_);  // its own DISPLAY is reachable
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(hasLine(r.out,
                      "[!!] pas d'affichage graphique du service (ni DISPLAY ni WAYLAND_DISPLAY) "
                      "→ lancez ordivex depuis la session graphique"))
      << r.out;

  // No service: this terminal's display, which nothing serves any more.
  std::string gone;
  {
    // The display goes away at the end of this block and only its name is kept, hence the "no such
    // file or directory" expected below.
    FakeDisplay d;
    gone = d.name();
  }
  r = run({"doctor"}, freePort(), {{"DISPLAY", gone}});
  EXPECT_TRUE(hasLine(r.out, "[!!] affichage graphique de ce terminal : DISPLAY=" + gone +
                                 " injoignable (no such file or directory)"))
      << r.out;
}

TEST_F(DoctorE2E, NoPcscdFailsWithAdvice) {
  // Nothing creates this path, so the client library finds no socket there although the test has a
  // pcscd beside it.
  const std::map<std::string, std::string> noPcscd = {
      {"PCSCLITE_CSOCK_NAME", home_.path() + "/no-pcscd.comm"}};
  const Outcome r = run({"doctor"}, freePort(), noPcscd);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(hasLine(r.out,
                      "[!!] le service de cartes à puce ne répond pas (SCARD_E_NO_SERVICE) → "
                      "démarrez pcscd : sudo systemctl enable --now pcscd.socket"))
      << r.out;
  EXPECT_TRUE(hasLine(r.out, "[!!] le service ne répond pas : aucun programme n'écoute")) << r.out;
  // This port may differ from the first run's. That does not matter, since only the statuses are
  // compared.
  const Outcome j = run({"doctor", "--json"}, freePort(), noPcscd);
  EXPECT_EQ(j.status, 1);
  EXPECT_EQ(jsonStatuses(j.out), textStatuses(r.out));
}

TEST_F(DoctorE2E, FolderOthersMayWriteIsReportedNotRepaired) {
  const std::string dir = folder();
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  writeFile(dir + "/token", std::string(48, 'b'));
  ASSERT_EQ(::chmod((dir + "/token").c_str(), 0600), 0);
  // An explicit chmod, because the umask limits the mode mkdir gives: with 022, 0777 would become
  // 0755 and others could not write. The token file itself is 0600, so the folder is what doctor
  // has to object to.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  const Outcome r = run({"doctor"}, freePort());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(hasLine(r.out, "[!!] dossier de configuration non fiable, ignoré : " + dir +
                                 " (modifiable par d'autres utilisateurs) → chmod 700 '" + dir +
                                 "'"))
      << r.out;
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits; finding 0777 again shows that
  // doctor left the folder alone.
  EXPECT_EQ(st.st_mode & 07777, 0777u);
}

// The certificate file changed under a running service, which serves the
// one it loaded: Safari would be shown a certificate it does not trust.
TEST_F(DoctorE2E, HttpsWithAnotherCertificateThanTheFile) {
  ASSERT_NO_FATAL_FAILURE(startInstalledService());
  const std::string dir = folder();
  // The new certificate names the same address and is still within its dates, but has another key.
  // That key goes to other.key, so only loopback.crt is replaced under the running service.
  const std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -days 30 "
      "-keyout '" +
      home_.path() + "/other.key' -out '" + dir + "/loopback.crt' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const Outcome r = run({"doctor"}, port_);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      hasLine(r.out, "[!!] le certificat présenté sur https://127.0.0.1:" + std::to_string(port_) +
                         " n'est pas celui de " + dir + "/loopback.crt ("))
      << r.out;
}

TEST_F(DoctorE2E, AnotherProgramOnThePort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0, so the kernel picks a free port; getsockname then reads it back for
  // doctor's environment.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  const int port = ntohs(a.sin_port);
  std::thread other([fd] {
    const int c = ::accept(fd, nullptr, nullptr);
    // The shutdown of the listening socket below wakes accept with an error if doctor never
    // connected. Without it, join could wait forever.
    if (c < 0) return;
    char buf[2048];
    (void)::read(c, buf, sizeof buf);
    // The array includes the terminating NUL, which the write leaves out with sizeof reply - 1.
    const char reply[] =
        "HTTP/1.1 404 Not Found\r\nServer: other-app/2.0\r\nContent-Length: 0\r\n\r\n";
    (void)::write(c, reply, sizeof reply - 1);
    ::close(c);
  });
  const Outcome r = run({"doctor"}, port);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  other.join();
  EXPECT_EQ(r.status, 1);
  // The program holding the port is this test program, named by the system.
  EXPECT_TRUE(hasLine(r.out, "[!!] un autre programme, « doctor_e2e_test » (pid ")) << r.out;
  // The pid between the two parts changes from run to run, so the message is checked in two
  // pieces.
  EXPECT_NE(r.out.find("), occupe le port " + std::to_string(port) +
                       " : GET /health a répondu « HTTP/1.1 404 Not Found », serveur "
                       "« other-app/2.0 » → libérez le port"),
            std::string::npos)
      << r.out;
}

// A service and a smart-card service that accept connections and never
// answer: doctor says so and ends.
TEST_F(DoctorE2E, HungServiceAndPcscdAreGivenUpOn) {
  const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(tcp, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(tcp, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ASSERT_EQ(::listen(tcp, 8), 0);  // never accepted: the kernel completes the handshake
  const std::string comm = home_.path() + "/hung.comm";
  const int unixFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(unixFd, 0);
  sockaddr_un u{};
  u.sun_family = AF_UNIX;
  // Strictly less, to leave room for the NUL. snprintf would otherwise cut the path silently, and
  // the socket would be bound to another name than the one given to doctor.
  ASSERT_LT(comm.size(), sizeof u.sun_path);
  std::snprintf(u.sun_path, sizeof u.sun_path, "%s", comm.c_str());
  ASSERT_EQ(::bind(unixFd, reinterpret_cast<sockaddr*>(&u), sizeof u), 0);
  ASSERT_EQ(::listen(unixFd, 8), 0);
  const int port = ntohs(a.sin_port);
  // Both silent sockets are met in one run, so giving up on one must not keep doctor from
  // reporting the other. Its limits of 3 s and 6 s lie well within the 60 s that run() waits.
  const Outcome r = run({"doctor"}, port, {{"PCSCLITE_CSOCK_NAME", comm}});
  ::close(tcp);
  ::close(unixFd);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(hasLine(r.out, "[!!] un programme accepte les connexions sur 127.0.0.1:" +
                                 std::to_string(port) + " mais ne répond pas en 3 s → "))
      << r.out;
  EXPECT_TRUE(hasLine(r.out, "[!!] le service de cartes à puce ne répond pas en 6 s → ")) << r.out;
}

TEST_F(DoctorE2E, CardThatIsNotAnEid) {
  VirtualCard card(cards_, 0, {"--not-eid"});
  ASSERT_TRUE(card.waitReady());
  const Outcome r = run({"doctor"}, freePort());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(hasLine(r.out, "[!!] lecteur « Virtual PCD 00 00 » : la carte (ATR ")) << r.out;
  EXPECT_NE(r.out.find(") n'est pas une carte eID belge (SELECT 6A82) → insérez une carte "
                       "d'identité belge"),
            std::string::npos)
      << r.out;
  // Comparing the whole list shows that the identity SELECT was sent once and that nothing
  // followed the refusal 6A82.
  EXPECT_EQ(card.commands(), (std::vector<std::string>{selectHex("4031")}));
}

}  // namespace
}  // namespace ordivex::testing
