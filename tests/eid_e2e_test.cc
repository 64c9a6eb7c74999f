// GET /eid end to end: the real binary reads virtual cards through a private
// pcscd (the program runs itself through tests/with_pcscd.sh).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iterator>
#include <latch>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "service_process.h"
#include "virtual_card.h"

namespace ordivex::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How late past the 9 s deadline a reply may come on a busy machine. A
// deadline that is not kept shows far later, or as a hang.
constexpr auto kLateness = 4s;
// An answer that needs no wait for the 9 s deadline comes within this, on a
// busy machine too.
constexpr auto kWellBeforeDeadline = 5s;

const std::string kDefaultHolderBody =
    "{\"eid\":{\"nationalNumber\":\"85072312351\",\"lastName\":\"Lemaître\","
    "\"firstName\":\"Élise Anaïs\",\"dateOfBirth\":\"1985-07-23\",\"gender\":\"female\","
    "\"nationality\":\"Belge\",\"placeOfBirth\":\"Liège\","
    "\"street\":\"Rue de l'Église 12\",\"postalCode\":\"4000\",\"locality\":\"Liège\","
    "\"cardNumber\":\"592123456789\",\"validityEnd\":\"2031-07-23\"}}\n";

// Another program on the workstation using the card through PC/SC: it
// connects to the card in reader 0 and holds a transaction until it ends it.
class OtherProgram {
 public:
  OtherProgram() {
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_) != SCARD_S_SUCCESS) {
      return;
    }
    DWORD protocol = 0;
    LONG rv = SCardConnect(context_, "Virtual PCD 00 00", SCARD_SHARE_SHARED,
                           SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card_, &protocol);
    if (rv == SCARD_S_SUCCESS) rv = SCardBeginTransaction(card_);
    holding_ = rv == SCARD_S_SUCCESS;
    if (!holding_) std::fprintf(stderr, "other program: %s\n", pcsc_stringify_error(rv));
  }
  ~OtherProgram() {
    end(SCARD_LEAVE_CARD);
    if (card_ != 0) SCardDisconnect(card_, SCARD_LEAVE_CARD);
    if (context_ != 0) SCardReleaseContext(context_);
  }
  bool holding() const { return holding_; }
  // Ends the transaction, resetting the card with SCARD_RESET_CARD.
  void end(DWORD disposition) {
    if (holding_) SCardEndTransaction(card_, disposition);
    holding_ = false;
  }

 private:
  SCARDCONTEXT context_ = 0;
  SCARDHANDLE card_ = 0;
  bool holding_ = false;
};

// The files of a signed test card, by their path on the card, made by
// tests/forge_signed_card.py, genuine or forged in one way; the --file
// arguments that put them on the virtual card; and the root to trust.
struct SignedCard {
  std::map<std::string, std::string> files;
  std::vector<std::string> args;
  std::string root;
};

// Makes the cases of one kind of card ("rsa", "ecdsa") in dir/<case>.
bool makeSignedCards(const std::string& dir, const std::string& kind,
                     const std::vector<std::string>& cases) {
  std::vector<std::string> args = {FORGE_SIGNED_CARD_SCRIPT, "--out", dir, "--virtual-eid",
                                   VIRTUAL_EID_BINARY,       "--key", kind};
  args.insert(args.end(), cases.begin(), cases.end());
  const ProgramRun made = runProgram(DEBIAN_PYTHON, args);
  EXPECT_EQ(made.status, 0) << made.output;
  return made.status == 0;
}

// The card made in dir by makeSignedCards.
SignedCard signedCardIn(const std::string& dir) {
  SignedCard card;
  for (const char* path : {"3F00DF014031", "3F00DF014032", "3F00DF014033", "3F00DF014034",
                           "3F00DF014035", "3F00DF00503C"}) {
    card.files[path] = readFile(dir + "/" + path);
    card.args.push_back("--file");
    card.args.push_back(std::string(path) + "=" + dir + "/" + path);
  }
  card.root = dir + "/root.pem";
  return card;
}

std::optional<SignedCard> makeSignedCard(const std::string& dir, const std::string& kind) {
  if (!makeSignedCards(dir, kind, {"genuine"})) return std::nullopt;
  return signedCardIn(dir + "/genuine");
}

// The body of /eid/signed for the default holder on a card with these files.
std::string signedBody(const SignedCard& card) {
  const std::pair<const char*, const char*> names[] = {
      {"identity", "3F00DF014031"}, {"identitySignature", "3F00DF014032"},
      {"address", "3F00DF014033"},  {"addressSignature", "3F00DF014034"},
      {"photo", "3F00DF014035"},    {"nationalRegisterCertificate", "3F00DF00503C"},
  };
  // {"eid":{...}} without its closing brace and line feed.
  std::string body = kDefaultHolderBody.substr(0, kDefaultHolderBody.size() - 2);
  body += ",\"files\":{";
  for (const auto& [name, path] : names) {
    if (body.back() != '{') body += ',';
    body += std::string("\"") + name + "\":\"" + base64Encode(card.files.at(path)) + "\"";
  }
  return body + "}}\n";
}

// The "files" member of a reply of /eid/signed and what follows it.
std::string filesPart(const std::string& body) {
  const auto at = body.find(",\"files\":{");
  return at == std::string::npos ? std::string() : body.substr(at);
}

class EidE2E : public CardServiceFixture {
 protected:
  std::string eidRequest() const { return request("GET", "/eid"); }

  std::optional<HttpReply> getEid() { return roundTrip(port_, eidRequest()); }

  // GET /eid/signed from a card with these files: the reply holds them
  // byte for byte; its body is handed to the reference verifier with the
  // card's root.
  ProgramRun verifySignedReply(const SignedCard& signedCard) {
    VirtualCard card(cards_, 0, signedCard.args);
    if (!card.waitReady()) {
      ADD_FAILURE() << card.stderrText();
      return {};
    }
    auto r = get("/eid/signed");
    if (!r) {
      ADD_FAILURE() << "no reply";
      return {};
    }
    EXPECT_EQ(r->status, 200);
    // The files as the card holds them (a forged file may change the record).
    EXPECT_TRUE(filesPart(r->body) == filesPart(signedBody(signedCard))) << "the files differ";
    const std::string body = cards_.path() + "/signed.json";
    writeFile(body, r->body);
    ProgramRun python = runProgram(DEBIAN_PYTHON, {VERIFIER_SCRIPT, body, signedCard.root});
#ifdef NODE_PROGRAM
    // The Node verifier: the same status, checks and verdict.
    const ProgramRun node = runProgram(NODE_PROGRAM, {NODE_VERIFIER_SCRIPT, body, signedCard.root});
    EXPECT_EQ(node.status, python.status) << node.output << python.output;
    EXPECT_EQ(verdictLines(node.output), verdictLines(python.output))
        << node.output << python.output;
#endif
    return python;
  }

  // A verifier's check lines and verdict without their details.
  static std::vector<std::string> verdictLines(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
      std::size_t end = output.find('\n', start);
      if (end == std::string::npos) end = output.size();
      const std::string line = output.substr(start, end - start);
      lines.push_back(line.substr(0, line.find(':')));
      start = end + 1;
    }
    return lines;
  }

  void verifierRows(const std::string& kind) {
    const struct {
      const char* forgery;
      const char* failing;  // the check that must fail; none for a genuine card
    } rows[] = {
        {"genuine", nullptr},
        {"identity-byte", "FAIL the identity signature"},
        {"address-byte", "FAIL the address signature"},
        {"photo-byte", "FAIL the photo matches"},
        {"other-key", "FAIL the identity signature"},
        {"other-root", "FAIL the National Register certificate chains to a trusted root"},
        {"address-alone", "FAIL the address signature"},
    };
    std::vector<std::string> cases;
    for (const auto& row : rows) cases.push_back(row.forgery);
    ASSERT_TRUE(makeSignedCards(cards_.path() + "/" + kind, kind, cases));
    for (const auto& row : rows) {
      SCOPED_TRACE(kind + " " + row.forgery);
      const ProgramRun verdict =
          verifySignedReply(signedCardIn(cards_.path() + "/" + kind + "/" + row.forgery));
      if (row.failing == nullptr) {
        EXPECT_EQ(verdict.status, 0) << verdict.output;
        EXPECT_NE(verdict.output.find("GENUINE"), std::string::npos) << verdict.output;
        EXPECT_EQ(verdict.output.find("FAIL"), std::string::npos) << verdict.output;
      } else {
        EXPECT_EQ(verdict.status, 1) << verdict.output;
        EXPECT_NE(verdict.output.find("REJECTED"), std::string::npos) << verdict.output;
        EXPECT_NE(verdict.output.find(row.failing), std::string::npos) << verdict.output;
      }
    }
  }

  std::string writeCardFile(const std::string& name, const std::string& content) {
    const std::string path = cards_.path() + "/" + name;
    writeFile(path, content);
    return path;
  }
};

TEST_F(EidE2E, ReadsTheHolderByteForByte) {
  startPaired();
  VirtualCard card(cards_, 0);
  ASSERT_TRUE(card.waitReady()) << card.stderrText();
  auto r = getEid();
  ASSERT_TRUE(r);
  EXPECT_EQ(withoutDate(r->raw),
            jsonReplyBytes("HTTP/1.1 200 OK", kTestOrigin, kDefaultHolderBody));
}

TEST_F(EidE2E, EmptyFieldsAreLeftOut) {
  startPaired();
  const std::string identity = tlv(
      {{7, " Van den Broeck "}, {13, "M"}, {6, "85.07.23-123.99"}, {8, "   "}, {4, "31/12/2030"}});
  const std::string address = tlv({{2, "1000"}});
  VirtualCard card(
      cards_, 1,
      {"--identity", writeCardFile("id", identity), "--address", writeCardFile("addr", address)});
  ASSERT_TRUE(card.waitReady()) << card.stderrText();
  auto r = getEid();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body,
            "{\"eid\":{\"nationalNumber\":\"85072312399\",\"lastName\":\"Van den Broeck\","
            "\"gender\":\"male\",\"postalCode\":\"1000\"}}\n");
}

TEST_F(EidE2E, FailuresAnswer503WithTheirText) {
  startPaired();
  {
    // A card that is not an eID put in while the request waits: at once.
    auto pending = std::async(std::launch::async, [this] { return getEid(); });
    std::this_thread::sleep_for(1s);
    VirtualCard card(cards_, 0, {"--not-eid"});
    ASSERT_TRUE(card.waitReady()) << card.stderrText();
    const auto inserted = Clock::now();
    auto r = pending.get();
    ASSERT_TRUE(r);
    EXPECT_LT(Clock::now() - inserted, kWellBeforeDeadline);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->body, "{\"error\":\"lecture de la carte impossible\"}\n");
    EXPECT_EQ(r->header("Access-Control-Allow-Origin"), kTestOrigin);
  }
  // No card: after the 9 seconds, not before.
  const auto start = Clock::now();
  auto r = getEid();
  const auto elapsed = Clock::now() - start;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, "{\"error\":\"aucune carte lue (lecteur/carte absent ?)\"}\n");
  EXPECT_GE(elapsed, 9s);
  EXPECT_LE(elapsed, 9s + kLateness);
}

TEST_F(EidE2E, NoSmartCardServiceAnswers503AtOnce) {
  startPaired({{"PCSCLITE_CSOCK_NAME", cards_.path() + "/no-pcscd.comm"}});
  const auto start = Clock::now();
  auto r = getEid();
  ASSERT_TRUE(r);
  EXPECT_LT(Clock::now() - start, kWellBeforeDeadline);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, "{\"error\":\"PC/SC indisponible (pcscd non démarré ?)\"}\n");
}

TEST_F(EidE2E, TwoRequestsAtOnceGetWholeRecords) {
  startPaired();
  VirtualCard card(cards_, 0, {"--delay", "5"});
  ASSERT_TRUE(card.waitReady()) << card.stderrText();
  std::latch go(2);
  std::optional<HttpReply> replies[2];
  std::vector<std::thread> threads;
  for (auto& reply : replies) {
    threads.emplace_back([&] {
      HttpClient c(port_);
      go.arrive_and_wait();
      if (c.send(eidRequest())) reply = c.read();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : replies) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, kDefaultHolderBody);
  }
  // Each read was whole: SELECT, READ, repeat per file; the second request
  // shared the first read or had one of its own after it.
  const auto commands = card.commands();
  ASSERT_TRUE(commands.size() == 6u || commands.size() == 12u) << commands.size();
  if (commands.size() == 12u) {
    EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 6),
              std::vector<std::string>(commands.begin() + 6, commands.end()));
  }
}

// A reader whose card is always in (a security key, the laptop's own
// reader with a bank card) never hides the eID and never ends the wait.
TEST_F(EidE2E, ResidentCardThatIsNotAnEid) {
  startPaired();
  VirtualCard resident(cards_, 0, {"--not-eid"});
  ASSERT_TRUE(resident.waitReady()) << resident.stderrText();
  {
    // The eID goes into the other reader while the request waits.
    auto pending = std::async(std::launch::async, [this] { return getEid(); });
    std::this_thread::sleep_for(1500ms);
    VirtualCard eid(cards_, 1);
    auto r = pending.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, kDefaultHolderBody);
  }
  // Without an eID: the whole wait, then the card that could not be read.
  const auto start = Clock::now();
  auto r = getEid();
  const auto elapsed = Clock::now() - start;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, "{\"error\":\"lecture de la carte impossible\"}\n");
  EXPECT_GE(elapsed, 9s);
  EXPECT_LE(elapsed, 9s + kLateness);
  EXPECT_NE(service_->stderrText().find("(Virtual PCD 00 00) : SELECT 6A82"), std::string::npos)
      << service_->stderrText();
}

// A card that fails is never read as a holder; an empty file is not a failure.
TEST_F(EidE2E, FailingCardIsNeverAHolder) {
  startPaired();
  const std::string empty = writeCardFile("empty", "");
  const struct {
    std::vector<std::string> card;
    int status;
    std::string logged;  // in the log line of the failed read
  } cases[] = {
      // A card never activated (consulate-issued), and other refusals of the
      // first READ BINARY.
      {{"--read-status", "6982"}, 503, "READ BINARY 6982"},
      {{"--read-status", "6A82"}, 503, "READ BINARY 6A82"},
      {{"--read-status", "6A87"}, 503, "READ BINARY 6A87"},
      {{"--read-status", "6986"}, 503, "READ BINARY 6986"},
      {{"--read-status", "6D00"}, 503, "READ BINARY 6D00"},
      // The card pulled out during the address READ BINARY (commands:
      // SELECT, READ, repeat, SELECT, READ).
      {{"--remove-at", "5"}, 503, "(Virtual PCD 00 00) : "},
      // 6B00 at offset 0: the address file is empty, the holder is read.
      {{"--address", empty}, 200, ""},
  };
  for (const auto& c : cases) {
    VirtualCard card(cards_, 0, c.card);
    ASSERT_TRUE(card.waitReady()) << card.stderrText();
    auto r = getEid();
    ASSERT_TRUE(r) << c.card[0];
    EXPECT_EQ(r->status, c.status) << c.card[0] << " " << c.card[1];
    if (c.status == 503) {
      EXPECT_EQ(r->body, "{\"error\":\"lecture de la carte impossible\"}\n");
      EXPECT_NE(service_->stderrText().find("[ordivex] lecture de la carte impossible ("),
                std::string::npos);
      EXPECT_NE(service_->stderrText().find(c.logged), std::string::npos) << c.card[1] << "\n"
                                                                          << service_->stderrText();
    } else {
      EXPECT_EQ(r->body,
                "{\"eid\":{\"nationalNumber\":\"85072312351\",\"lastName\":\"Lemaître\","
                "\"firstName\":\"Élise Anaïs\",\"dateOfBirth\":\"1985-07-23\",\"gender\":"
                "\"female\",\"nationality\":\"Belge\",\"placeOfBirth\":\"Liège\","
                "\"cardNumber\":\"592123456789\",\"validityEnd\":\"2031-07-23\"}}\n");
    }
  }
  // The log names readers and results, never the holder.
  EXPECT_EQ(service_->stderrText().find("Lemaître"), std::string::npos);
}

// A card gets no command after its first failure: a refused identity SELECT
// (the card is not an eID) ends its pass, and a refused READ BINARY ends the
// read before the address file. Put in while the request waits or there
// before it (then a resident card, with vpcd's two readers), the reply is the
// same.
TEST_F(EidE2E, NoCommandAfterTheFirstFailure) {
  startPaired();
  const struct {
    const char* name;
    std::vector<std::string> card;
    std::vector<std::string> commands;
  } cases[] = {
      {"the identity file missing", {"--missing", "3F00DF014031"}, {selectHex("4031")}},
      {"the identity file's READ BINARY refused",
       {"--read-status", "6982"},
       {selectHex("4031"), readBinaryHex("0000")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pending = std::async(std::launch::async, [this] { return getEid(); });
    VirtualCard card(cards_, 0, c.card);
    ASSERT_TRUE(card.waitReady()) << card.stderrText();
    auto r = pending.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->body, "{\"error\":\"lecture de la carte impossible\"}\n");
    // pcscd may have reset the card just put in: the read is then made
    // again after reconnecting, from the identity SELECT on.
    const auto all = card.commands();
    const auto last = std::find(all.rbegin(), all.rend(), selectHex("4031"));
    ASSERT_NE(last, all.rend());
    EXPECT_EQ(std::vector<std::string>(std::prev(last.base()), all.end()), c.commands);
    for (const auto& command : all) EXPECT_NE(command, selectHex("4033"));
  }
}

// Every request ends by its deadline and a second, whatever the card does.
TEST_F(EidE2E, EveryRequestEndsByItsDeadline) {
  startPaired();
  const struct {
    const char* name;
    std::vector<std::string> card;
    bool otherProgramHolds;
  } cases[] = {
      {"another program holding a transaction", {}, true},
      {"a card answering each command after 2 s", {"--delay", "2000"}, false},
      {"a card that never answers", {"--silent-from", "1"}, false},
  };
  for (const auto& c : cases) {
    VirtualCard card(cards_, 0, c.card);
    ASSERT_TRUE(card.waitReady()) << card.stderrText();
    std::optional<OtherProgram> other;
    if (c.otherProgramHolds) {
      other.emplace();
      ASSERT_TRUE(other->holding()) << c.name;
    }
    const auto start = Clock::now();
    auto r = getEid();
    const auto elapsed = Clock::now() - start;
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, 503) << c.name;
    EXPECT_EQ(r->body, "{\"error\":\"lecture de la carte impossible\"}\n") << c.name;
    EXPECT_LE(elapsed, 9s + kLateness) << c.name;
    EXPECT_NE(service_->stderrText().find("(Virtual PCD 00 00) : no answer within the deadline"),
              std::string::npos)
        << c.name;
    other.reset();
  }
}

// Requests that wait for a card hold no thread of their own: fifty at once
// leave the service's threads as they were. A client that closes while it
// waits is seen gone: its wait is given up, so a card that goes in later is
// not read for it. A request pipelined behind a waiting one is no leaving:
// it is answered after the first.
TEST_F(EidE2E, WaitsHoldNoThreadAndALeavingClientReleasesItsWait) {
  startPaired();
  // One request first, so that the card thread and its canceller run.
  HttpClient warm(port_);
  ASSERT_TRUE(warm.send(eidRequest()));
  std::this_thread::sleep_for(500ms);
  const long before = threadCount();
  ASSERT_GT(before, 0);
  constexpr int kWaiting = 50;
  std::vector<std::unique_ptr<HttpClient>> clients;
  for (int i = 0; i < kWaiting; ++i) {
    clients.push_back(std::make_unique<HttpClient>(port_));
    ASSERT_TRUE(clients.back()->send(eidRequest()));
  }
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(threadCount(), before) << "a thread per waiting request";
  // Everyone leaves; then a slow card goes in, well before their deadline.
  warm.close();
  for (auto& c : clients) c->close();
  std::this_thread::sleep_for(500ms);
  VirtualCard card(cards_, 0, {"--delay", "500"});  // 6 commands: about 3 s
  ASSERT_TRUE(card.waitReady()) << card.stderrText();
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(card.commands().empty()) << "a card read for clients that have left";
  // A /health pipelined behind /eid, on one connection, arrives while the
  // card is read: both are answered, in order.
  HttpClient pipelined(port_);
  ASSERT_TRUE(pipelined.send(eidRequest() + rawRequest("GET", "/health", port_, {})));
  auto first = pipelined.read();
  ASSERT_TRUE(first);
  auto second = pipelined.read();
  ASSERT_TRUE(second) << "the pipelined request was taken for a leaving";
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, kDefaultHolderBody);
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(threadCount(), before);
}

// Twenty requests waiting when a slow card goes in share its one read.
TEST_F(EidE2E, SimultaneousRequestsShareOneRead) {
  startPaired();
  constexpr int kRequests = 20;
  std::vector<std::unique_ptr<HttpClient>> clients;
  for (int i = 0; i < kRequests; ++i) {
    clients.push_back(std::make_unique<HttpClient>(port_));
    ASSERT_TRUE(clients.back()->send(eidRequest()));
  }
  const auto sent = Clock::now();
  std::this_thread::sleep_for(1s);
  VirtualCard card(cards_, 0, {"--delay", "500"});  // 6 commands: about 3 s
  std::vector<std::future<std::pair<std::optional<HttpReply>, Clock::duration>>> replies;
  for (auto& c : clients) {
    replies.push_back(std::async(std::launch::async, [&c, sent] {
      auto r = c->read();
      return std::make_pair(std::move(r), Clock::now() - sent);
    }));
  }
  for (auto& f : replies) {
    auto [r, elapsed] = f.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, kDefaultHolderBody);
    EXPECT_LE(elapsed, 9s + kLateness);
  }
  EXPECT_EQ(card.commands().size(), 6u);
}

// A card reset by another program just before the read (as macOS does after
// sleep): reconnected once, and both files read again.
TEST_F(EidE2E, CardResetByAnotherProgramIsReadAfterReconnecting) {
  startPaired();
  VirtualCard card(cards_, 0, {"--log-resets"});
  ASSERT_TRUE(card.waitReady()) << card.stderrText();
  OtherProgram other;
  ASSERT_TRUE(other.holding());
  auto pending = std::async(std::launch::async, [this] { return getEid(); });
  std::this_thread::sleep_for(1s);  // the service connected and waits for the card
  other.end(SCARD_RESET_CARD);
  auto r = pending.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, kDefaultHolderBody);
  const auto commands = card.commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.front(), "reset");
  EXPECT_EQ(commands.size(), 7u);
}

// The smart-card service restarted while a request waits: the request goes
// on waiting with a new context and reads the card once it is seen.
TEST_F(EidE2E, SmartCardServiceRestartedDuringTheWait) {
  startPaired();
  auto pending = std::async(std::launch::async, [this] { return getEid(); });
  std::this_thread::sleep_for(1500ms);
  ReplacementPcscd pcscd(ReplacementPcscd::Kind::sameSocket);
  ASSERT_TRUE(pcscd.up());
  std::this_thread::sleep_for(1s);
  VirtualCard card(cards_, 0);
  auto r = pending.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << service_->stderrText();
  EXPECT_EQ(r->body, kDefaultHolderBody);
}

// The smart-card service stopped for good while a request waits: the
// request says so at once rather than at the deadline.
TEST_F(EidE2E, SmartCardServiceStoppedDuringTheWait) {
  startPaired();
  auto pending = std::async(std::launch::async, [this] { return getEid(); });
  std::this_thread::sleep_for(1500ms);
  const pid_t pcscd = privatePcscdPid();
  ASSERT_GT(pcscd, 0);
  ASSERT_EQ(::kill(pcscd, SIGTERM), 0);
  const auto stopped = Clock::now();
  auto r = pending.get();
  ASSERT_TRUE(r);
  EXPECT_LT(Clock::now() - stopped, kWellBeforeDeadline);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, "{\"error\":\"PC/SC indisponible (pcscd non démarré ?)\"}\n");
}

// The photo, the signed files and the record of one card, each path in one
// transaction with each file read once.
TEST_F(EidE2E, PhotoAndSignedFilesByteForByte) {
  startPaired();
  const auto signedCard = makeSignedCard(cards_.path() + "/signed", "rsa");
  ASSERT_TRUE(signedCard);
  VirtualCard card(cards_, 0, signedCard->args);
  ASSERT_TRUE(card.waitReady()) << card.stderrText();
  const std::string& photo = signedCard->files.at("3F00DF014035");

  auto r = get("/eid/photo");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("Content-Type"), "image/jpeg");
  EXPECT_EQ(r->header("Access-Control-Allow-Origin"), kTestOrigin);
  EXPECT_EQ(r->header("Content-Length"), std::to_string(photo.size()));
  EXPECT_TRUE(r->body == photo) << "the photo differs";
  // SELECT, then READ BINARY block by block; the last block once more with
  // the length that remains.
  auto commands = card.commands();
  const std::size_t blocks = (photo.size() + 255) / 256;
  ASSERT_EQ(commands.size(), 1 + blocks + (photo.size() % 256 != 0 ? 1 : 0));
  EXPECT_EQ(commands.front(), selectHex("4035"));

  r = get("/eid/signed");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_TRUE(r->body == signedBody(*signedCard)) << r->body.substr(0, 400);
  std::vector<std::string> selects;
  commands = card.commands();
  for (std::size_t i = 1 + blocks + 1; i < commands.size(); ++i) {
    if (commands[i].rfind("00A4", 0) == 0) selects.push_back(commands[i]);
  }
  EXPECT_EQ(selects, (std::vector<std::string>{selectHex("4031"), selectHex("4032"),
                                               selectHex("4033"), selectHex("4034"),
                                               selectHex("4035"), "00A4080C063F00DF00503C"}));

  // /eid on the same card: the record, in its 6 commands.
  const std::size_t before = card.commands().size();
  r = getEid();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, kDefaultHolderBody);
  EXPECT_EQ(card.commands().size(), before + 6);
}

// The photo and signed paths fail as /eid does: the same texts.
TEST_F(EidE2E, PhotoAndSignedFailuresAnswer503) {
  startPaired();
  {
    // A card that is not an eID put in while the request waits: at once.
    auto pending = std::async(std::launch::async, [this] { return get("/eid/photo"); });
    std::this_thread::sleep_for(1s);
    VirtualCard card(cards_, 0, {"--not-eid"});
    ASSERT_TRUE(card.waitReady()) << card.stderrText();
    const auto inserted = Clock::now();
    auto r = pending.get();
    ASSERT_TRUE(r);
    EXPECT_LT(Clock::now() - inserted, kWellBeforeDeadline);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->body, "{\"error\":\"lecture de la carte impossible\"}\n");
  }
  {
    // An eID without the signed files: the identity signature's SELECT is
    // refused.
    VirtualCard card(cards_, 0);
    ASSERT_TRUE(card.waitReady()) << card.stderrText();
    auto r = get("/eid/signed");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->body, "{\"error\":\"lecture de la carte impossible\"}\n");
    EXPECT_NE(service_->stderrText().find("(Virtual PCD 00 00) : SELECT 6A82"), std::string::npos)
        << service_->stderrText();
  }
  {
    // A photo longer than the service reads (16 KiB): a failed read, never
    // its first 16,384 bytes answered as the photo.
    const std::string longPhoto = cards_.path() + "/long_photo";
    writeFile(longPhoto, std::string(17000, '\xA5'));
    VirtualCard card(cards_, 0, {"--file", "3F00DF014035=" + longPhoto});
    ASSERT_TRUE(card.waitReady()) << card.stderrText();
    auto r = get("/eid/photo");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->body, "{\"error\":\"lecture de la carte impossible\"}\n");
    EXPECT_NE(service_->stderrText().find(
                  "(Virtual PCD 00 00) : READ BINARY: file longer than 16384 bytes"),
              std::string::npos)
        << service_->stderrText();
  }
  const auto start = Clock::now();
  auto r = get("/eid/signed");
  ASSERT_TRUE(r);
  EXPECT_GE(Clock::now() - start, 9s);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, "{\"error\":\"aucune carte lue (lecteur/carte absent ?)\"}\n");
}

// A request for the record and one for the signed files waiting together
// share one read that covers both; each gets what it asked for.
TEST_F(EidE2E, RecordAndSignedRequestsShareOneRead) {
  startPaired();
  const auto signedCard = makeSignedCard(cards_.path() + "/signed", "ecdsa");
  ASSERT_TRUE(signedCard);
  HttpClient record(port_), signedFiles(port_);
  ASSERT_TRUE(record.send(eidRequest()));
  ASSERT_TRUE(signedFiles.send(rawRequest(
      "GET", "/eid/signed", port_, {"Origin: " + kTestOrigin, "Authorization: Bearer " + token_})));
  std::this_thread::sleep_for(1s);
  VirtualCard card(cards_, 0, signedCard->args);
  auto a = record.read();
  auto b = signedFiles.read();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->body, kDefaultHolderBody);
  EXPECT_TRUE(b->body == signedBody(*signedCard)) << b->body.substr(0, 400);
  std::size_t selects = 0;
  for (const auto& c : card.commands()) selects += c.rfind("00A4", 0) == 0;
  EXPECT_EQ(selects, 6u);
}

// The reference verifier on the replies of genuine and forged cards, read
// through pcscd and the service: each forgery fails its own check.
TEST_F(EidE2E, VerifierOnSignedRepliesRsa) {
  startPaired();
  verifierRows("rsa");
}

TEST_F(EidE2E, VerifierOnSignedRepliesEcdsa) {
  startPaired();
  verifierRows("ecdsa");
}

}  // namespace
}  // namespace ordivex::testing
