// The paths that use the holder's PIN, end to end: the real binary, a
// virtual card with a PIN, keys and certificates made by
// tests/make_pin_card.py, beside a private pcscd, and a stand-in for zenity
// that answers as the holder would. Replies are checked with the reference
// verifier (examples/verify/verify_auth.py).
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "service_process.h"
#include "virtual_card.h"

namespace ordivex::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// zenity as a holder drives it. The Nth dialog records its arguments in
// args.N (each followed by a NUL) and announces itself with shown.N, then
// waits for the file answer.N: "pin:<digits>" types them and chooses OK
// (zenity's entry writes the text and a line feed, exit 0), "cancel" chooses
// Cancel (exit 1), "ok" closes a message (exit 0). A dialog that gets no
// answer waits until it is killed, as a window left open does. Like zenity
// 3.44 (its --help-entry, --help-error and --help-general), it refuses an
// option its dialog does not take with "This option is not available" and
// exit status 255, before it shows anything.
constexpr char kFakeZenity[] = R"(#!/bin/sh
ctl="$FAKE_DIALOG_DIR"
for a in "$@"; do
  case "$1:$a" in
    --entry:--entry|--entry:--hide-text|--entry:--entry-text=*) ;;
    --error:--error|--error:--no-wrap|--error:--no-markup|--error:--ellipsize) ;;
    *:--title=*|*:--text=*|*:--ok-label=*|*:--cancel-label=*|*:--width=*|*:--height=*) ;;
    *:--icon-name=*|*:--timeout=*|*:--modal) ;;
    *) echo "This option is not available. Please see --help for all possible usages." >&2
       exit 255 ;;
  esac
done
n=1
while ! mkdir "$ctl/n.$n" 2>/dev/null; do n=$((n + 1)); done
printf '%s\000' "$@" > "$ctl/args.$n"
: > "$ctl/shown.$n"
while [ ! -f "$ctl/answer.$n" ]; do sleep 0.02; done
read -r code < "$ctl/answer.$n"
case "$code" in
  pin:*) printf '%s\n' "${code#pin:}"; exit 0 ;;
  cancel) exit 1 ;;
  ok) exit 0 ;;
esac
exit 99
)";

constexpr char kPin[] = "734109";
// VERIFY of that PIN: the format 2 block 26 73 41 09 FF FF FF FF.
constexpr char kVerifyHex[] = "002000010826734109FFFFFFFF";
// A challenge of 32 bytes, as a server makes it.
const std::string kChallenge = "q83vASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4k=";

struct Kind {
  const char* name;    // make_pin_card.py --kind
  const char* applet;  // virtual_eid --applet
  const char* algorithm;
  const char* mseAuthHex;
  const char* mseSignHex;
};
const Kind kRsa{"rsa", "1.7", "RS256", "002241B6050480018482", "002241B6050480018483"};
const Kind kEc{"ec", "1.8", "ES384", "002241B6050480408482", "002241B6050480408483"};

// The arguments of a recorded dialog.
std::vector<std::string> splitArgs(const std::string& recorded) {
  std::vector<std::string> out;
  std::string::size_type at = 0;
  for (auto end = recorded.find('\0'); end != std::string::npos;
       at = end + 1, end = recorded.find('\0', at)) {
    out.push_back(recorded.substr(at, end - at));
  }
  return out;
}

std::string post(int port, const std::string& target, const std::string& token,
                 const std::string& body, const std::string& origin = kTestOrigin) {
  std::string r = rawRequest(
      "POST", target, port,
      {"Origin: " + origin, "Authorization: Bearer " + token, "Content-Type: application/json",
       "Content-Length: " + std::to_string(body.size())});
  return r + body;
}

class PinE2E : public CardServiceFixture {
 protected:
  // Makes the card's keys and certificates in cards_/<name>.
  std::string makeCard(const Kind& kind, const std::string& name,
                       const std::string& nationalNumber = "85072312351") {
    const std::string dir = cards_.path() + "/" + name;
    const ProgramRun made =
        runProgram(DEBIAN_PYTHON, {MAKE_PIN_CARD_SCRIPT, "--out", dir, "--kind", kind.name,
                                   "--national-number", nationalNumber});
    EXPECT_EQ(made.status, 0) << made.output;
    return dir;
  }

  std::vector<std::string> cardArgs(const Kind& kind, const std::string& dir, int tries = 3,
                                    bool withNationalRegister = true) {
    std::vector<std::string> args = {
        "--pin",     kPin,         "--pin-tries",     std::to_string(tries), "--applet",
        kind.applet, "--auth-key", dir + "/auth.pem", "--sign-key",          dir + "/sign.pem"};
    for (const char* f :
         {"3F00DF005038", "3F00DF005039", "3F00DF00503A", "3F00DF00503B", "3F00DF00503C"}) {
      if (!withNationalRegister && std::string(f) == "3F00DF00503C") continue;
      args.push_back("--file");
      args.push_back(std::string(f) + "=" + dir + "/" + f);
    }
    return args;
  }

  void start(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> env = {{"PATH", withFakeDialog(kFakeZenity)},
                                              {"FAKE_DIALOG_DIR", ctl_.path()},
                                              {"LANG", "fr_BE.UTF-8"}};
    for (auto& [k, v] : extra) env[k] = v;
    ASSERT_NO_FATAL_FAILURE(startPaired(env));
  }

  void answer(int n, const std::string& what) {
    writeFile(ctl_.path() + "/answer.tmp", what + "\n");
    fs::rename(ctl_.path() + "/answer.tmp", ctl_.path() + "/answer." + std::to_string(n));
  }
  bool waitShown(int n) {
    return eventually([&] { return fs::exists(ctl_.path() + "/shown." + std::to_string(n)); });
  }
  int shownCount() const {
    int n = 0;
    while (fs::exists(ctl_.path() + "/shown." + std::to_string(n + 1))) ++n;
    return n;
  }
  std::vector<std::string> dialogArgs(int n) const {
    return splitArgs(readFile(ctl_.path() + "/args." + std::to_string(n)));
  }
  std::string dialogText(int n) const {
    for (const std::string& a : dialogArgs(n)) {
      if (a.rfind("--text=", 0) == 0) return a.substr(7);
    }
    return {};
  }

  // The commands the card in the reader got that use the PIN or a key, in
  // order, each with its answer (PSO without its input and answer).
  std::vector<std::string> pinCommands(int reader = 0) const {
    std::vector<std::string> out;
    std::istringstream log(readFile(cards_.path() + "/card" + std::to_string(reader) + ".log"));
    for (std::string line; std::getline(log, line);) {
      for (const char* head : {"0020", "0022", "002A", "80E6"}) {
        if (line.rfind(head, 0) == 0) out.push_back(line.substr(0, 4) == "002A" ? "002A" : line);
      }
    }
    return out;
  }

  std::optional<HttpReply> authenticate(const std::string& body) {
    return roundTrip(port_, post(port_, "/eid/authenticate", token_, body));
  }

  // The reference verifier on a reply, with the card's CA and root pinned
  // and the file of issued challenges (kChallenge, unless the test wrote
  // it). The Node verifier, when there is node, gets the same file as it
  // stood and must give the same status, checks and verdict.
  ProgramRun verifyAuth(const std::string& reply, const std::string& dir,
                        const std::string& origin = kTestOrigin,
                        const std::string& challenge = kChallenge,
                        std::vector<std::string> extra = {}) {
    const std::string replyPath = cards_.path() + "/auth.json";
    const std::string issued = cards_.path() + "/issued";
    writeFile(replyPath, reply);
    if (!fs::exists(issued)) writeFile(issued, kChallenge + "\n");
    const std::string before = readFile(issued);
    std::vector<std::string> args = {
        replyPath, "--origin", origin,          "--challenge", challenge,        "--challenges",
        issued,    "--ca",     dir + "/ca.pem", "--root",      dir + "/root.pem"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<std::string> python = {AUTH_VERIFIER_SCRIPT};
    python.insert(python.end(), args.begin(), args.end());
    ProgramRun verdict = runProgram(DEBIAN_PYTHON, python);
#ifdef NODE_PROGRAM
    const std::string after = readFile(issued);
    writeFile(issued, before);
    std::vector<std::string> node = {NODE_AUTH_VERIFIER_SCRIPT};
    node.insert(node.end(), args.begin(), args.end());
    const ProgramRun other = runProgram(NODE_PROGRAM, node);
    EXPECT_EQ(other.status, verdict.status) << other.output << verdict.output;
    EXPECT_EQ(verdictLines(other.output), verdictLines(verdict.output))
        << other.output << verdict.output;
    EXPECT_EQ(readFile(issued), after) << "the verifiers use the challenge up alike";
#endif
    return verdict;
  }

  // A verifier's check lines and verdict without their details.
  static std::vector<std::string> verdictLines(const std::string& output) {
    std::vector<std::string> out;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      const auto colon = line.find(": ");
      if (line.rfind("ok  ", 0) == 0 || line.rfind("FAIL", 0) == 0) {
        out.push_back(line.substr(0, colon));
      } else if (line.rfind("AUTHENTICATED", 0) == 0 || line.rfind("REJECTED", 0) == 0) {
        out.push_back(line);
      }
    }
    return out;
  }

  TempDir ctl_;
};

const std::string kBody = "{\"challenge\":\"" + kChallenge + "\"}";

// The right PIN, for a 1.7 RSA card and a 1.8 EC card: the dialog names the
// origin and the holder, the card gets VERIFY, MSE SET, PSO and LOG OFF
// exactly once each, and the reply passes the reference verifier.
TEST_F(PinE2E, TheRightPinSignsTheOriginAndTheChallenge) {
  start();
  for (const Kind* kind : {&kRsa, &kEc}) {
    SCOPED_TRACE(kind->name);
    const std::string dir = makeCard(*kind, kind->name);
    const int before = shownCount();
    const int reader = kind == &kRsa ? 0 : 1;
    VirtualCard card(cards_, reader, cardArgs(*kind, dir));
    ASSERT_TRUE(card.waitReady()) << card.stderrText();
    answer(before + 1, std::string("pin:") + kPin);
    const auto r = authenticate(kBody);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const std::string cert = base64Encode(readFile(dir + "/3F00DF005038"));
    EXPECT_EQ(r->body.rfind("{\"certificate\":\"" + cert + "\",\"algorithm\":\"" + kind->algorithm +
                                "\",\"signature\":\"",
                            0),
              0u)
        << r->body;
    EXPECT_NE(r->body.find(",\"origin\":\"" + kTestOrigin + "\",\"format\":\"web-eid:1.0\"}\n"),
              std::string::npos)
        << r->body;
    EXPECT_EQ(pinCommands(reader),
              (std::vector<std::string>{std::string(kVerifyHex) + " 9000",
                                        std::string(kind->mseAuthHex) + " 9000", "002A",
                                        "80E60000 9000"}));
    const std::string text = dialogText(before + 1);
    EXPECT_NE(text.find(kTestOrigin), std::string::npos) << text;
    EXPECT_NE(text.find("\xC3\x89lise Ana\xC3\xAFs Lema\xC3\xAEtre"), std::string::npos) << text;
    const auto args = dialogArgs(before + 1);
    EXPECT_NE(std::find(args.begin(), args.end(), "--hide-text"), args.end());

    fs::remove(cards_.path() + "/issued");
    const ProgramRun verdict = verifyAuth(r->body, dir);
    EXPECT_EQ(verdict.status, 0) << verdict.output;
    EXPECT_NE(verdict.output.find("AUTHENTICATED"), std::string::npos) << verdict.output;
  }
  EXPECT_EQ(log().find(kPin), std::string::npos) << "the PIN in the log";
}

// A wrong PIN is sent once: the dialog comes again saying how many tries
// are left, and only what the holder types next is sent. The card's count
// drops by one per PIN typed; the right PIN then signs.
TEST_F(PinE2E, AWrongPinIsNeverRetriedAndTheDialogSaysTheTriesLeft) {
  start();
  const std::string dir = makeCard(kRsa, "rsa");
  VirtualCard card(cards_, 0, cardArgs(kRsa, dir));
  ASSERT_TRUE(card.waitReady()) << card.stderrText();
  answer(1, "pin:111111");
  answer(2, "pin:12");  // not 4 to 12 digits: never sent
  answer(3, std::string("pin:") + kPin);
  const auto r = authenticate(kBody);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(pinCommands(), (std::vector<std::string>{
                               "002000010826111111FFFFFFFF 63C2", std::string(kVerifyHex) + " 9000",
                               std::string(kRsa.mseAuthHex) + " 9000", "002A", "80E60000 9000"}));
  EXPECT_EQ(dialogText(1).find("essai"), std::string::npos);
  EXPECT_EQ(dialogText(2).rfind("Code PIN erron\xC3\xA9 : il reste 2 essai(s).", 0), 0u)
      << dialogText(2);
  EXPECT_EQ(dialogText(3).rfind("Le code PIN compte de 4 \xC3\xA0 12 chiffres.", 0), 0u)
      << dialogText(3);
  EXPECT_EQ(log().find("111111"), std::string::npos) << "a PIN in the log";
}

// Cancel sends nothing; a wrong PIN then Cancel sends exactly that one PIN.
// The PIN typed on the last try blocks the card: the reply and a notice say
// so, and a card already blocked gets the same reply; nothing more is sent.
TEST_F(PinE2E, CancelAndBlockedPins) {
  start();
  const std::string dir = makeCard(kEc, "ec");
  VirtualCard card(cards_, 0, cardArgs(kEc, dir, 2));
  ASSERT_TRUE(card.waitReady()) << card.stderrText();
  const std::string cancelled = "{\"error\":\"code PIN non saisi (annul\xC3\xA9)\"}\n";
  const std::string blocked = "{\"error\":\"code PIN bloqu\xC3\xA9\"}\n";

  answer(1, "cancel");
  auto r = authenticate(kBody);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, cancelled);
  EXPECT_TRUE(pinCommands().empty());

  answer(2, "pin:1111");
  answer(3, "cancel");
  r = authenticate(kBody);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, cancelled);
  const std::string wrong = "0020000108241111FFFFFFFFFF";
  EXPECT_EQ(pinCommands(), (std::vector<std::string>{wrong + " 63C1"}));

  answer(4, "pin:2222");
  answer(5, "ok");  // the notice
  r = authenticate(kBody);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, blocked);
  const auto notice = dialogArgs(5);
  EXPECT_NE(std::find(notice.begin(), notice.end(), "--error"), notice.end());
  EXPECT_NE(dialogText(5).find("bloqu\xC3\xA9"), std::string::npos) << dialogText(5);

  answer(6, std::string("pin:") + kPin);
  answer(7, "ok");
  r = authenticate(kBody);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, blocked);
  EXPECT_EQ(pinCommands(),
            (std::vector<std::string>{wrong + " 63C1", "0020000108242222FFFFFFFFFF 63C0",
                                      std::string(kVerifyHex) + " 6983"}));
}

// A page that goes away closes its dialog: nothing is sent to the card and
// the next request shows a dialog at once. A card taken out while the
// holder types fails the request; no PIN reaches any card.
TEST_F(PinE2E, APageThatLeavesAndACardTakenOut) {
  start();
  const std::string dir = makeCard(kRsa, "rsa");
  auto card = std::make_unique<VirtualCard>(cards_, 0, cardArgs(kRsa, dir));
  ASSERT_TRUE(card->waitReady()) << card->stderrText();
  {
    HttpClient leaving(port_);
    ASSERT_TRUE(leaving.send(post(port_, "/eid/authenticate", token_, kBody)));
    ASSERT_TRUE(waitShown(1));
    leaving.close();
  }
  // The stand-in was killed: its loop ends without an answer.
  ASSERT_TRUE(eventually([&] {
    return log().find("[ordivex] code PIN abandonn\xC3\xA9 par " + kTestOrigin) !=
           std::string::npos;
  }));
  answer(1, std::string("pin:") + kPin);  // too late: nobody reads it
  EXPECT_TRUE(pinCommands().empty());

  HttpClient next(port_);
  ASSERT_TRUE(next.send(post(port_, "/eid/authenticate", token_, kBody)));
  ASSERT_TRUE(waitShown(2));
  card.reset();  // out of the reader while the dialog is open
  answer(2, std::string("pin:") + kPin);
  const auto r = next.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, "{\"error\":\"lecture de la carte impossible\"}\n");
}

// The checks come first, in their order, before any dialog or card: 405,
// 403, 401, then 400 for a body that is no challenge; 409 while a dialog
// (a pairing's or a PIN's) is open.
TEST_F(PinE2E, RefusalsBeforeTheDialog) {
  start();
  const struct {
    const char* name;
    std::string request;
    int status;
    std::string body;
  } rows[] = {
      {"GET",
       rawRequest("GET", "/eid/authenticate", port_,
                  {"Origin: " + kTestOrigin, "Authorization: Bearer " + token_}),
       405, "{\"error\":\"method not allowed\"}\n"},
      {"other origin", post(port_, "/eid/authenticate", token_, kBody, "http://evil.test"), 403,
       "{\"error\":\"origin not allowed\"}\n"},
      {"no token", post(port_, "/eid/authenticate", "", kBody), 401,
       "{\"error\":\"invalid or missing token\"}\n"},
      {"no body", post(port_, "/eid/authenticate", token_, ""), 400,
       "{\"error\":\"invalid challenge\"}\n"},
      {"not JSON", post(port_, "/eid/authenticate", token_, "challenge=" + kChallenge), 400,
       "{\"error\":\"invalid challenge\"}\n"},
      {"31 bytes",
       post(port_, "/eid/authenticate", token_,
            "{\"challenge\":\"" + base64Encode(std::string(31, 'x')) + "\"}"),
       400, "{\"error\":\"invalid challenge\"}\n"},
      {"65 bytes",
       post(port_, "/eid/authenticate", token_,
            "{\"challenge\":\"" + base64Encode(std::string(65, 'x')) + "\"}"),
       400, "{\"error\":\"invalid challenge\"}\n"},
      {"not base64",
       post(port_, "/eid/authenticate", token_, "{\"challenge\":\"" + std::string(44, '*') + "\"}"),
       400, "{\"error\":\"invalid challenge\"}\n"},
      {"a number", post(port_, "/eid/authenticate", token_, "{\"challenge\":12}"), 400,
       "{\"error\":\"invalid challenge\"}\n"},
      {"sign: hash of another size",
       post(port_, "/eid/sign", token_,
            "{\"hash\":\"" + base64Encode(std::string(48, 'h')) +
                "\",\"hashAlgorithm\":\"SHA-256\"}"),
       400, "{\"error\":\"invalid hash\"}\n"},
      {"sign: unknown algorithm",
       post(port_, "/eid/sign", token_,
            "{\"hash\":\"" + base64Encode(std::string(32, 'h')) +
                "\",\"hashAlgorithm\":\"sha256\"}"),
       400, "{\"error\":\"invalid hash\"}\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = roundTrip(port_, row.request);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, row.status);
    EXPECT_EQ(r->body, row.body);
  }
  EXPECT_EQ(shownCount(), 0);

  // One dialog at a time: a PIN request while another waits for its card.
  HttpClient first(port_);
  ASSERT_TRUE(first.send(post(port_, "/eid/authenticate", token_, kBody)));
  std::this_thread::sleep_for(300ms);
  const auto busy = authenticate(kBody);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 409);
  EXPECT_EQ(busy->body,
            "{\"error\":\"une demande d'autorisation est d\xC3\xA9j\xC3\xA0 en cours\"}\n");
  const auto noCard = first.read();
  ASSERT_TRUE(noCard);
  EXPECT_EQ(noCard->status, 503);
  EXPECT_EQ(noCard->body, "{\"error\":\"aucune carte lue (lecteur/carte absent ?)\"}\n");
}

// GET /eid/certificates: every certificate as the card holds it, and what
// identifies the card; no PIN, no dialog.
TEST_F(PinE2E, CertificatesByteForByte) {
  start();
  for (const Kind* kind : {&kRsa, &kEc}) {
    SCOPED_TRACE(kind->name);
    const std::string dir = makeCard(*kind, kind->name);
    VirtualCard card(cards_, kind == &kRsa ? 0 : 1, cardArgs(*kind, dir));
    ASSERT_TRUE(card.waitReady()) << card.stderrText();
    const auto r = get("/eid/certificates");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const auto b64 = [&](const char* f) { return base64Encode(readFile(dir + "/" + f)); };
    EXPECT_EQ(r->body, "{\"certificates\":{\"authentication\":\"" + b64("3F00DF005038") +
                           "\",\"signing\":\"" + b64("3F00DF005039") + "\",\"ca\":\"" +
                           b64("3F00DF00503A") + "\",\"root\":\"" + b64("3F00DF00503B") +
                           "\",\"nationalRegister\":\"" + b64("3F00DF00503C") +
                           "\"},\"card\":{\"serialNumber\":\"534C494E336600296CFF2623660B0826\","
                           "\"appletVersion\":\"" +
                           kind->applet + "\"}}\n");
    EXPECT_TRUE(pinCommands(kind == &kRsa ? 0 : 1).empty());
  }
  EXPECT_EQ(shownCount(), 0);
}

// POST /eid/sign: the PIN for every signature, the signing key, the hash's
// first bytes in the dialog; the signature verifies with the signing
// certificate's key over the hash.
TEST_F(PinE2E, SignAsksThePinForEverySignature) {
  start();
  for (const Kind* kind : {&kRsa, &kEc}) {
    SCOPED_TRACE(kind->name);
    const std::string dir = makeCard(*kind, kind->name);
    const int before = shownCount();
    const int reader = kind == &kRsa ? 0 : 1;
    VirtualCard card(cards_, reader, cardArgs(*kind, dir));
    ASSERT_TRUE(card.waitReady()) << card.stderrText();
    std::string hash;
    for (int i = 0; i < 48; ++i) hash.push_back(static_cast<char>(0xA0 + i));
    const std::string body =
        "{\"hash\":\"" + base64Encode(hash) + "\",\"hashAlgorithm\":\"SHA-384\"}";
    for (int round = 1; round <= 2; ++round) {
      answer(before + round, std::string("pin:") + kPin);
      const auto r = roundTrip(port_, post(port_, "/eid/sign", token_, body));
      ASSERT_TRUE(r);
      ASSERT_EQ(r->status, 200) << r->body;
      const std::string replyPath = cards_.path() + "/sign.json";
      writeFile(replyPath, r->body);
      const ProgramRun check = runProgram(DEBIAN_PYTHON, {"-c", R"(
import base64, json, sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa, utils
reply = json.load(open(sys.argv[1]))
cert = x509.load_der_x509_certificate(base64.b64decode(reply["certificate"]))
assert cert.public_bytes(__import__("cryptography.hazmat.primitives.serialization", fromlist=["x"]).Encoding.DER) == open(sys.argv[2], "rb").read()
key, sig, digest = cert.public_key(), base64.b64decode(reply["signature"]), bytes(range(0xA0, 0xD0))
if isinstance(key, rsa.RSAPublicKey):
    key.verify(sig, digest, padding.PKCS1v15(), utils.Prehashed(hashes.SHA384()))
else:
    der = utils.encode_dss_signature(int.from_bytes(sig[:48], "big"), int.from_bytes(sig[48:], "big"))
    key.verify(der, digest, ec.ECDSA(utils.Prehashed(hashes.SHA384())))
print("signed")
)",
                                                          replyPath, dir + "/3F00DF005039"});
      EXPECT_EQ(check.status, 0) << check.output;
    }
    EXPECT_NE(dialogText(before + 1).find("A0 A1 A2 A3 A4 A5 A6 A7"), std::string::npos)
        << dialogText(before + 1);
    EXPECT_EQ(pinCommands(reader),
              (std::vector<std::string>{
                  std::string(kVerifyHex) + " 9000", std::string(kind->mseSignHex) + " 9000",
                  "002A", "80E60000 9000", std::string(kVerifyHex) + " 9000",
                  std::string(kind->mseSignHex) + " 9000", "002A", "80E60000 9000"}));
  }
}

// The reference verifier on forged replies: each forgery fails the check
// it aims at, and a reply passes once only.
TEST_F(PinE2E, VerifierRefusesForgedReplies) {
  start();
  const std::string dir = makeCard(kEc, "ec");
  const std::string other = makeCard(kEc, "other", "90010112345");
  VirtualCard card(cards_, 0, cardArgs(kEc, dir));
  ASSERT_TRUE(card.waitReady()) << card.stderrText();
  answer(1, std::string("pin:") + kPin);
  const auto r = authenticate(kBody);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const std::string genuine = r->body;
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = genuine;
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  const std::string cert = base64Encode(readFile(dir + "/3F00DF005038"));
  const std::string sigStart = genuine.substr(genuine.find("\"signature\":\"") + 13, 8);
  const std::string otherChallenge = base64Encode(std::string(32, 'c'));
  const struct {
    const char* name;
    std::string reply;
    std::string origin, challenge;
    const char* failing;
  } rows[] = {
      {"another origin in the reply",
       replaced("\"origin\":\"" + kTestOrigin, "\"origin\":\"https://evil.test"), kTestOrigin,
       kChallenge, "FAIL the origin is this server's"},
      {"signed for another origin", genuine, "https://evil.test", kChallenge,
       "FAIL the signature covers the origin and the challenge"},
      {"another challenge", genuine, kTestOrigin, otherChallenge,
       "FAIL the signature covers the origin and the challenge"},
      {"another card's certificate",
       replaced(cert, base64Encode(readFile(other + "/3F00DF005038"))), kTestOrigin, kChallenge,
       "FAIL the signature covers the origin and the challenge"},
      {"a signature over other bytes", replaced(sigStart, base64Encode("\x01\x02\x03\x04\x05\x06")),
       kTestOrigin, kChallenge, "FAIL the signature covers the origin and the challenge"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    writeFile(cards_.path() + "/issued", kChallenge + "\n" + otherChallenge + "\n");
    const ProgramRun verdict = verifyAuth(row.reply, dir, row.origin, row.challenge);
    EXPECT_EQ(verdict.status, 1) << verdict.output;
    EXPECT_NE(verdict.output.find("REJECTED"), std::string::npos) << verdict.output;
    EXPECT_NE(verdict.output.find(row.failing), std::string::npos) << verdict.output;
  }
  // Another card's chain, and the reply replayed.
  writeFile(cards_.path() + "/issued", kChallenge + "\n");
  ProgramRun verdict = verifyAuth(genuine, other);
  EXPECT_NE(verdict.output.find("FAIL the certificate chains to a trusted root"), std::string::npos)
      << verdict.output;
  writeFile(cards_.path() + "/issued", kChallenge + "\n");
  verdict = verifyAuth(genuine, dir);
  EXPECT_EQ(verdict.status, 0) << verdict.output;
  verdict = verifyAuth(genuine, dir);
  EXPECT_EQ(verdict.status, 1) << verdict.output;
  EXPECT_NE(verdict.output.find("FAIL the challenge was issued here and not used yet"),
            std::string::npos)
      << verdict.output;
}

}  // namespace
}  // namespace ordivex::testing
