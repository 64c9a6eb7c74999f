// POST /pair end to end: the real binary, with a stand-in for zenity first on
// its PATH that records its arguments and answers as the test tells it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "service_fixture.h"
#include "service_process.h"

namespace ordivex::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records its arguments (each followed by a NUL), announces itself with the
// file shown.<pid>, then waits for the file "answer" and ends as it says: an
// exit status, "term" to end by SIGTERM, or "click:<label>" to click the
// button with that label as zenity would (its OK button exits 0, its cancel
// button 1; a label on neither is a fault of the test, 99).
constexpr char kFakeZenity[] = R"(#!/bin/sh
ctl="$FAKE_DIALOG_DIR"
printf '%s\000' "$@" > "$ctl/args.$$"
: > "$ctl/shown.$$"
while ! mv "$ctl/answer" "$ctl/taken.$$" 2>/dev/null; do sleep 0.02; done
read -r code < "$ctl/taken.$$"
if [ "$code" = term ]; then kill -TERM $$; fi
case "$code" in
  click:*)
    for a in "$@"; do
      [ "$a" = "--ok-label=${code#click:}" ] && exit 0
      [ "$a" = "--cancel-label=${code#click:}" ] && exit 1
    done
    exit 99 ;;
esac
exit "$code"
)";

const std::string& kAllowed = kTestOrigin;
// Allowed too: an origin that would break a script or markup built naively.
constexpr char kNasty[] = R"(http://a"b\c<i>&amp;)";

constexpr char kRequestLine[] = "[ordivex] demande d'appairage de ";
constexpr char kRefused[] =
    "{\"error\":\"autorisation refus\xC3\xA9"
    "e\"}\n";

std::string requestLine(const std::string& origin) {
  return kRequestLine + origin + " \xE2\x80\x94 dialogue affich\xC3\xA9";
}
std::string grantedLine(const std::string& origin) {
  return "[ordivex] appairage accord\xC3\xA9 \xC3\xA0 " + origin;
}
std::string refusalLine(const std::string& origin) {
  return "[ordivex] appairage refus\xC3\xA9 (ou expir\xC3\xA9) pour " + origin;
}
std::string unavailableLine(const std::string& why) {
  return "[ordivex] dialogue d'autorisation indisponible (" + why + ") \xE2\x80\x94 refus";
}
std::string abandonedLine(const std::string& origin) {
  return "[ordivex] appairage abandonn\xC3\xA9 par " + origin +
         " (page ferm\xC3\xA9"
         "e)";
}
std::string stopLine(const std::string& signal) {
  return "[ordivex] arr\xC3\xAAt demand\xC3\xA9 (" + signal +
         ") : dialogue d'autorisation ferm\xC3\xA9";
}

// The process still runs: it exists and is no zombie.
bool alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  return line.substr(line.rfind(')') + 2, 1) != "Z";
}

std::string postPair(int port, const std::string& origin) {
  return rawRequest("POST", "/pair", port, {"Origin: " + origin, "Content-Length: 0"});
}

class PairE2E : public ServiceFixture {
 protected:
  // Starts the service. With dialogOnPath false, its PATH holds no dialog
  // program at all.
  void start(bool dialogOnPath = true, std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> env = {
        {"PATH", dialogOnPath ? withFakeDialog(kFakeZenity) : empty_.path()},
        {"FAKE_DIALOG_DIR", ctl_.path()},
        {"ORDIVEX_ALLOWED_ORIGINS", std::string(kAllowed) + "," + kNasty}};
    for (auto& [k, v] : extra) env[k] = v;
    startService(env);
  }

  // The exit status (or "term") of the next dialog.
  void answer(const std::string& code) {
    writeFile(ctl_.path() + "/answer.tmp", code + "\n");
    fs::rename(ctl_.path() + "/answer.tmp", ctl_.path() + "/answer");
  }

  // Process ids of the dialogs shown so far.
  std::vector<int> shown() const {
    std::vector<int> pids;
    for (const auto& e : fs::directory_iterator(ctl_.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("shown.", 0) == 0) pids.push_back(std::stoi(name.substr(6)));
    }
    return pids;
  }

  bool waitShown(std::size_t n) {
    return eventually([&] { return shown().size() >= n; });
  }

  // Waits until no stand-in's "mv" is about: one that a killed stand-in had
  // started may still run, orphaned, and would take the next answer. Only
  // while no dialog waits for an answer.
  bool noStrayTaker() {
    const std::string wanted = ctl_.path() + "/answer";
    return eventually([&] {
      for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string cmd = readFile(e.path().string() + "/cmdline");
        if (cmd.find(wanted) != std::string::npos) return false;
      }
      return true;
    });
  }

  std::vector<std::string> argsOf(int pid) const {
    const std::string raw = readFile(ctl_.path() + "/args." + std::to_string(pid));
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t nul; (nul = raw.find('\0', start)) != std::string::npos; start = nul + 1) {
      args.push_back(raw.substr(start, nul - start));
    }
    return args;
  }

  // The service's pairing log lines in order, without date and time.
  std::vector<std::string> pairingLog() const {
    std::vector<std::string> lines;
    std::istringstream in(service_->stderrText());
    for (std::string line; std::getline(in, line);) {
      if (line.size() < 20) continue;
      const std::string msg = line.substr(20);
      for (const char* p :
           {kRequestLine, "[ordivex] dialogue d'autorisation indisponible",
            "[ordivex] appairage accord\xC3\xA9", "[ordivex] appairage refus\xC3\xA9",
            "[ordivex] appairage abandonn\xC3\xA9", "[ordivex] arr\xC3\xAAt demand\xC3\xA9"}) {
        if (msg.rfind(p, 0) == 0) lines.push_back(msg);
      }
    }
    return lines;
  }

  std::string tokenFile() const {
    std::string t = readFile(tokenPath());
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    return t;
  }

  TempDir ctl_, empty_;
};

TEST_F(PairE2E, ApprovalHandsOutTheSameTokenEachTime) {
  start();
  const std::string token = tokenFile();
  ASSERT_EQ(token.size(), 48u);
  const std::string expectedBody = "{\"token\":\"" + token + "\"}\n";

  HttpClient client(port_);
  for (const std::string& origin : {std::string(kNasty), kAllowed}) {
    answer("0");
    ASSERT_TRUE(client.send(postPair(port_, origin)));
    const auto r = client.read();
    ASSERT_TRUE(r) << origin;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, expectedBody);
    EXPECT_EQ(r->body.size(), 61u);
    EXPECT_EQ(r->header("Access-Control-Allow-Origin"), origin);
    EXPECT_EQ(r->header("Content-Type"), "application/json; charset=utf-8");
  }

  // The origin reaches the dialog exactly as received, as plain text.
  ASSERT_EQ(shown().size(), 2u);
  bool sawNasty = false;
  for (const int pid : shown()) {
    const auto args = argsOf(pid);
    ASSERT_EQ(args.size(), 8u);
    if (args[2].find("a\"b") == std::string::npos) continue;
    sawNasty = true;
    const std::vector<std::string> expected = {
        "--question",
        "--title=ZentaVolta \xE2\x80\x94 lecteur de cartes",
        "--text=http://a\"b\\c<i>&amp; souhaite lire la carte d'identit\xC3\xA9 "
        "ins\xC3\xA9r\xC3\xA9"
        "e dans votre lecteur.\n\nN'autorisez que si vous venez de le demander dans ZentaVolta.",
        "--ok-label=Autoriser",
        "--cancel-label=Refuser",
        "--default-cancel",
        "--icon-name=dialog-warning",
        "--no-markup",
    };
    EXPECT_EQ(args, expected);
  }
  EXPECT_TRUE(sawNasty);
  EXPECT_EQ(pairingLog(), (std::vector<std::string>{requestLine(kNasty), grantedLine(kNasty),
                                                    requestLine(kAllowed), grantedLine(kAllowed)}));
}

// The dialog speaks the desk's language, taken from the locale variables; the
// replies and the log stay French.
TEST_F(PairE2E, TheDialogSpeaksTheDesksLanguage) {
  const std::string dash = " \xE2\x80\x94 ";
  struct Texts {
    std::string title, text, refuse, approve;
  };
  const Texts fr{"ZentaVolta" + dash + "lecteur de cartes",
                 " souhaite lire la carte d'identit\xC3\xA9 ins\xC3\xA9r\xC3\xA9"
                 "e dans votre lecteur.\n\nN'autorisez que si vous venez de le demander dans "
                 "ZentaVolta.",
                 "Refuser", "Autoriser"};
  const Texts nl{"ZentaVolta" + dash + "kaartlezer",
                 " wil de identiteitskaart in uw kaartlezer lezen.\n\nSta dit alleen toe als u "
                 "er net zelf om gevraagd hebt in ZentaVolta.",
                 "Weigeren", "Toestaan"};
  const Texts de{"ZentaVolta" + dash + "Kartenleser",
                 " m\xC3\xB6"
                 "chte den Personalausweis in Ihrem Kartenleser lesen.\n\nErlauben Sie dies nur, "
                 "wenn Sie es gerade selbst in ZentaVolta angefordert haben.",
                 "Ablehnen", "Erlauben"};
  const Texts en{"ZentaVolta" + dash + "card reader",
                 " wants to read the identity card in your card reader.\n\nOnly allow this if "
                 "you have just asked for it yourself in ZentaVolta.",
                 "Deny", "Allow"};
  struct Case {
    std::map<std::string, std::string> env;
    const Texts* texts;
  };
  const Case cases[] = {
      {{{"LANG", "nl_BE.UTF-8"}}, &nl},
      {{{"LANG", "de_BE.UTF-8"}}, &de},
      {{{"LANG", "en_GB.UTF-8"}}, &en},
      {{{"LANG", "fr_BE.UTF-8"}}, &fr},
      {{{"LANG", "C.UTF-8"}}, &fr},
      {{}, &fr},
      {{{"LC_ALL", "de_BE.UTF-8"}, {"LANG", "nl_BE.UTF-8"}}, &de},
      {{{"LC_MESSAGES", "en_GB.UTF-8"}, {"LANG", "nl_BE.UTF-8"}}, &en},
      {{{"LC_ALL", "nl_BE.UTF-8"}, {"LC_MESSAGES", "en_GB.UTF-8"}}, &nl},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& [k, v] : c.env) name += k + "=" + v + " ";
    SCOPED_TRACE(name.empty() ? "no locale variable" : name);
    ASSERT_NO_FATAL_FAILURE(start(true, c.env));
    const std::string token = tokenFile();
    HttpClient client(port_);
    // The refusing label refuses, the approving label approves.
    for (const bool approve : {false, true}) {
      const std::size_t before = shown().size();
      answer("click:" + (approve ? c.texts->approve : c.texts->refuse));
      ASSERT_TRUE(client.send(postPair(port_, kAllowed)));
      const auto r = client.read();
      ASSERT_TRUE(r);
      if (approve) {
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, "{\"token\":\"" + token + "\"}\n");
      } else {
        EXPECT_EQ(r->status, 403);
        EXPECT_EQ(r->body, kRefused);
      }
      ASSERT_EQ(shown().size(), before + 1);
    }
    for (const int pid : shown()) {
      const std::vector<std::string> expected = {
          "--question",
          "--title=" + c.texts->title,
          "--text=" + std::string(kAllowed) + c.texts->text,
          "--ok-label=" + c.texts->approve,
          "--cancel-label=" + c.texts->refuse,
          "--default-cancel",
          "--icon-name=dialog-warning",
          "--no-markup",
      };
      EXPECT_EQ(argsOf(pid), expected);
    }
    EXPECT_EQ(pairingLog(),
              (std::vector<std::string>{requestLine(kAllowed), refusalLine(kAllowed),
                                        requestLine(kAllowed), grantedLine(kAllowed)}));
    service_.reset();
    for (const int pid : shown()) {
      for (const char* f : {"shown.", "args."})
        fs::remove(ctl_.path() + "/" + f + std::to_string(pid));
    }
  }
}

TEST_F(PairE2E, EveryOtherEndOfTheDialogRefuses) {
  start();
  struct Case {
    const char* name;
    const char* answer;
  };
  const Case cases[] = {
      {"Refuser clicked or Return pressed", "1"},
      {"the dialog failed", "255"},
      {"zenity's own time-out", "5"},
      {"ended by a signal", "term"},
  };
  HttpClient client(port_);
  std::vector<std::string> log;
  for (const auto& c : cases) {
    answer(c.answer);
    const bool failed = std::string(c.answer) == "255";
    ASSERT_TRUE(client.send(postPair(port_, kAllowed)));
    const auto r = client.read();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 403) << c.name;
    EXPECT_EQ(r->body, kRefused) << c.name;
    EXPECT_EQ(r->body.size(), 34u);
    EXPECT_EQ(r->header("Access-Control-Allow-Origin"), kAllowed) << c.name;
    log.push_back(requestLine(kAllowed));
    // zenity's own failure (its -1) is no answer of the person's.
    if (failed) log.push_back(unavailableLine("zenity: exit status 255"));
    log.push_back(refusalLine(kAllowed));
  }
  EXPECT_EQ(shown().size(), std::size(cases));
  EXPECT_EQ(pairingLog(), log);
}

TEST_F(PairE2E, MissingDialogProgramRefusesAndSaysWhy) {
  start(/*dialogOnPath=*/false);
  HttpClient client(port_);
  for (int i = 0; i < 2; ++i) {  // the lock is free again after the first
    ASSERT_TRUE(client.send(postPair(port_, kAllowed)));
    const auto r = client.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(r->body, kRefused);
  }
  const std::string unavailable =
      "[ordivex] dialogue d'autorisation indisponible (exec: \"zenity\": executable file not "
      "found in $PATH) \xE2\x80\x94 refus";
  EXPECT_EQ(pairingLog(),
            (std::vector<std::string>{requestLine(kAllowed), unavailable, refusalLine(kAllowed),
                                      requestLine(kAllowed), unavailable, refusalLine(kAllowed)}));
}

// A dialog that cannot open its window (no display, as for a service that
// started before the graphical session) is unavailable, with zenity's own
// error, never a refusal by the person; none was shown.
TEST_F(PairE2E, ADialogWithoutADisplayIsUnavailableNotARefusal) {
  start(true, {{"DISPLAY", ""}});
  const auto r = roundTrip(port_, postPair(port_, kAllowed));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, kRefused);
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(pairingLog(), (std::vector<std::string>{requestLine(kAllowed),
                                                    unavailableLine("cannot open display:"),
                                                    refusalLine(kAllowed)}));
}

// systemctl --user show-environment as systemctl(1) describes it: the user
// manager's environment block, one "NAME=value" a line ($'...' where a value
// needs shell quoting); without a manager to talk to it fails ("Failed to
// connect to bus"), status 1. The block is the file $FAKE_MANAGER_ENV.
constexpr char kFakeSystemctl[] = R"(#!/bin/sh
[ "$1" = --user ] && [ "$2" = show-environment ] || exit 1
[ -e "$FAKE_MANAGER_ENV" ] || { echo "Failed to connect to bus: No medium found" >&2; exit 1; }
cat "$FAKE_MANAGER_ENV"
)";

// Started by the user manager (MANAGERPID) before the session gave it a
// display, the service shows its dialog on the display the session has given
// the manager since, as it stands when the dialog opens.
TEST_F(PairE2E, UnderTheUserManagerTheDialogUsesTheSessionsDisplayOfNow) {
  const std::string managerEnv = ctl_.path() + "/manager.env";
  writeFile(bin_.path() + "/systemctl", kFakeSystemctl);
  ASSERT_EQ(::chmod((bin_.path() + "/systemctl").c_str(), 0755), 0);
  start(true, {{"DISPLAY", ""}, {"MANAGERPID", "1"}, {"FAKE_MANAGER_ENV", managerEnv}});

  // The session has come since the service started.
  writeFile(managerEnv, "HOME=/h\nDISPLAY=" + display_.name() + "\nLANG=C.UTF-8\n");
  answer("click:Autoriser");
  auto r = roundTrip(port_, postPair(port_, kAllowed));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << log();
  EXPECT_EQ(shown().size(), 1u);

  // And gone again: the display the service started with no longer counts.
  writeFile(managerEnv, "HOME=/h\n");
  r = roundTrip(port_, postPair(port_, kAllowed));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(shown().size(), 1u);
  EXPECT_EQ(pairingLog(), (std::vector<std::string>{
                              requestLine(kAllowed), grantedLine(kAllowed), requestLine(kAllowed),
                              unavailableLine("cannot open display:"), refusalLine(kAllowed)}));
}

TEST_F(PairE2E, OneDialogAtATime) {
  start();
  HttpClient first(port_);
  ASSERT_TRUE(first.send(postPair(port_, kAllowed)));
  ASSERT_TRUE(waitShown(1));

  // A second request gets 409 at once, shows nothing and logs nothing.
  const auto busy = roundTrip(port_, postPair(port_, kNasty));
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 409);
  EXPECT_EQ(busy->body,
            "{\"error\":\"une demande d'autorisation est d\xC3\xA9j\xC3\xA0 en cours\"}\n");
  EXPECT_EQ(busy->body.size(), 59u);
  EXPECT_EQ(busy->header("Access-Control-Allow-Origin"), kNasty);
  EXPECT_EQ(shown().size(), 1u);
  EXPECT_EQ(pairingLog(), std::vector<std::string>{requestLine(kAllowed)});

  answer("0");
  const auto granted = first.read();
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->status, 200);

  // Once the first has its reply, the next request shows a dialog again.
  answer("1");
  ASSERT_TRUE(first.send(postPair(port_, kAllowed)));
  const auto refused = first.read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(shown().size(), 2u);
  EXPECT_EQ(pairingLog(), (std::vector<std::string>{requestLine(kAllowed), grantedLine(kAllowed),
                                                    requestLine(kAllowed), refusalLine(kAllowed)}));
}

// A page that goes away (reload, closed tab) takes its dialog with it: the
// dialog program is killed, the lock is free at once and nothing is written.
TEST_F(PairE2E, APageThatLeavesClosesItsDialog) {
  start();
  HttpClient leaving(port_);
  ASSERT_TRUE(leaving.send(postPair(port_, kAllowed)));
  ASSERT_TRUE(waitShown(1));
  const int dialog = shown()[0];
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(alive(dialog));
  leaving.close();
  const auto left = Clock::now();
  ASSERT_TRUE(eventually([&] { return !alive(dialog); }, 10s));
  EXPECT_LT(Clock::now() - left, 5s) << "the dialog outlived its page";

  // A new pairing gets a dialog at once, not 409.
  ASSERT_TRUE(eventually([&] { return pairingLog().size() == 2; }));
  ASSERT_TRUE(noStrayTaker());
  HttpClient next(port_);
  ASSERT_TRUE(next.send(postPair(port_, kAllowed)));
  ASSERT_TRUE(waitShown(2));
  answer("1");
  const auto refused = next.read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(pairingLog(), (std::vector<std::string>{requestLine(kAllowed), abandonedLine(kAllowed),
                                                    requestLine(kAllowed), refusalLine(kAllowed)}));
  EXPECT_TRUE(service_->running());
}

// A request pipelined behind the POST is data, not a departure: the dialog
// stays until its answer, and both replies come, in order.
TEST_F(PairE2E, APipelinedRequestIsNoDeparture) {
  start();
  HttpClient client(port_);
  ASSERT_TRUE(client.send(postPair(port_, kAllowed) + rawRequest("GET", "/health", port_)));
  ASSERT_TRUE(waitShown(1));
  std::this_thread::sleep_for(1s);  // several looks at the connection
  ASSERT_TRUE(alive(shown()[0]));
  answer("0");
  const auto granted = client.read();
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->status, 200);
  EXPECT_EQ(granted->body, "{\"token\":\"" + tokenFile() + "\"}\n");
  const auto health = client.read();
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_NE(health->body.find("\"status\":\"ok\""), std::string::npos);
  EXPECT_EQ(pairingLog(), (std::vector<std::string>{requestLine(kAllowed), grantedLine(kAllowed)}));
}

// The person clicks "Autoriser" as the page goes: whichever the service sees
// first, no approval is logged for a token nobody receives.
TEST_F(PairE2E, AnApprovalAfterThePageLeftIsNoApproval) {
  start();
  for (unsigned round = 0; round < 3; ++round) {
    const std::size_t before = shown().size();
    HttpClient leaving(port_);
    ASSERT_TRUE(leaving.send(postPair(port_, kAllowed)));
    ASSERT_TRUE(waitShown(before + 1));
    leaving.close();
    answer("0");
    ASSERT_TRUE(eventually([&] { return pairingLog().size() == 2u * (round + 1u); }));
    // Whether the dialog took the answer or was closed first, the next
    // dialog must not take a stale one.
    std::this_thread::sleep_for(100ms);
    std::error_code ec;
    fs::remove(ctl_.path() + "/answer", ec);
  }
  std::vector<std::string> expected;
  for (int round = 0; round < 3; ++round) {
    expected.push_back(requestLine(kAllowed));
    expected.push_back(abandonedLine(kAllowed));
  }
  EXPECT_EQ(pairingLog(), expected);
}

// SIGTERM or SIGINT closes the open dialog before the service ends, by that
// same signal; with no dialog open, the stop logs nothing of its own.
TEST_F(PairE2E, AStopSignalClosesTheOpenDialog) {
  const struct {
    int signal;
    const char* name;
    bool dialogOpen;
  } cases[] = {
      {SIGTERM, "SIGTERM", true},
      {SIGINT, "SIGINT", true},
      {SIGTERM, "SIGTERM", false},
  };
  for (const auto& c : cases) {
    start();
    const std::size_t before = shown().size();
    std::unique_ptr<HttpClient> client;
    int dialog = -1;
    if (c.dialogOpen) {
      client = std::make_unique<HttpClient>(port_);
      ASSERT_TRUE(client->send(postPair(port_, kAllowed)));
      ASSERT_TRUE(waitShown(before + 1));
      for (const int pid : shown()) dialog = std::max(dialog, alive(pid) ? pid : -1);
      ASSERT_GT(dialog, 0);
    }
    ::kill(service_->pid(), c.signal);
    EXPECT_EQ(service_->waitSignal(), c.signal) << c.name;
    std::vector<std::string> log;
    if (c.dialogOpen) {
      EXPECT_TRUE(eventually([&] { return !alive(dialog); }, 1s)) << c.name;
      if (alive(dialog)) ::kill(dialog, SIGKILL);
      log = pairingLog();
      EXPECT_EQ(std::count(log.begin(), log.end(), stopLine(c.name)), 1) << c.name;
      EXPECT_EQ(log.front(), requestLine(kAllowed)) << c.name;
    } else {
      EXPECT_EQ(pairingLog(), std::vector<std::string>{}) << c.name;
    }
  }
}

TEST_F(PairE2E, ChecksComeBeforeTheDialogInTheirOrder) {
  start();
  const std::string okHost = "Host: 127.0.0.1:" + std::to_string(port_);
  const std::string origin = std::string("Origin: ") + kAllowed;
  const auto raw = [](const std::string& method, const std::vector<std::string>& lines) {
    std::string r = method + " /pair HTTP/1.1\r\n";
    for (const auto& l : lines) r += l + "\r\n";
    return r + "Content-Length: 0\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string body;
    bool allowHeaders;
  };
  const std::string badHost = R"({"error":"bad host"})"
                              "\n";
  const std::string badMethod = R"({"error":"method not allowed"})"
                                "\n";
  const std::string badOrigin = R"({"error":"origin not allowed"})"
                                "\n";
  const Case cases[] = {
      {"bad host", raw("POST", {"Host: localhost:1", origin}), 421, badHost, false},
      {"preflight, bad host", raw("OPTIONS", {"Host: localhost:1", origin}), 421, badHost, false},
      {"preflight", raw("OPTIONS", {okHost, origin}), 204, "", true},
      {"preflight, other origin", raw("OPTIONS", {okHost, "Origin: https://evil.example"}), 204, "",
       false},
      {"GET", raw("GET", {okHost, origin}), 405, badMethod, true},
      {"GET, other origin", raw("GET", {okHost, "Origin: https://evil.example"}), 405, badMethod,
       false},
      {"lower-case post", raw("post", {okHost, origin}), 405, badMethod, true},
      {"PUT", raw("PUT", {okHost, origin}), 405, badMethod, true},
      {"other origin", raw("POST", {okHost, "Origin: https://evil.example"}), 403, badOrigin,
       false},
      {"no origin", raw("POST", {okHost}), 403, badOrigin, false},
      {"trailing slash", raw("POST", {okHost, "Origin: http://localhost:3000/"}), 403, badOrigin,
       false},
  };
  for (const auto& c : cases) {
    const auto r = roundTrip(port_, c.request);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(r->body, c.body) << c.name;
    EXPECT_EQ(r->has("Access-Control-Allow-Origin"), c.allowHeaders) << c.name;
    EXPECT_EQ(r->header("Vary"), "Origin") << c.name;
  }
  EXPECT_TRUE(shown().empty());
  EXPECT_TRUE(pairingLog().empty());
}

TEST_F(PairE2E, DevelopmentModeHandsOutAnEmptyTokenWithoutDialog) {
  start(true, {{"ORDIVEX_ALLOW_NO_TOKEN", "1"}});
  const auto ok = roundTrip(port_, postPair(port_, kAllowed));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "{\"token\":\"\"}\n");
  const auto other = roundTrip(port_, postPair(port_, "https://evil.example"));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 403);
  EXPECT_EQ(other->body, R"({"error":"origin not allowed"})"
                         "\n");
  EXPECT_TRUE(shown().empty());
  EXPECT_TRUE(pairingLog().empty());
}

// The real limit: takes 90 s, so it is its own test and runs beside the rest.
TEST_F(PairE2E, UnansweredDialogIsKilledAfterNinetySeconds) {
  start();
  HttpClient client(port_);
  const auto sent = Clock::now();
  ASSERT_TRUE(client.send(postPair(port_, kAllowed)));
  ASSERT_TRUE(waitShown(1));
  const int dialog = shown()[0];
  const auto r = client.read(false, 150s);
  const auto took = Clock::now() - sent;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, kRefused);
  EXPECT_GE(took, 90s);
  // The dialog was killed and reaped: no zombie left under the service.
  EXPECT_TRUE(eventually([&] {
    std::ifstream stat("/proc/" + std::to_string(dialog) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    return parent != service_->pid();
  }));
  EXPECT_EQ(pairingLog(), (std::vector<std::string>{requestLine(kAllowed), refusalLine(kAllowed)}));

  ASSERT_TRUE(noStrayTaker());
  answer("0");
  ASSERT_TRUE(client.send(postPair(port_, kAllowed)));
  const auto again = client.read();
  ASSERT_TRUE(again) << service_->stderrText();
  EXPECT_EQ(again->status, 200);
}

}  // namespace
}  // namespace ordivex::testing
