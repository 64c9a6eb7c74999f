// The card read against a real pcscd with vpcd readers and virtual eID cards
// (tools/virtual_eid). Each run of this program goes through
// tests/with_pcscd.sh, so that it has a pcscd of its own; ctest runs every
// test in a run of its own, in parallel.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <initializer_list>
#include <latch>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "card_reader.h"
#include "service_process.h"

namespace ordivex::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The bytes of a card file made of these entries.
std::string tlv(std::initializer_list<std::pair<int, std::string_view>> entries) {
  std::string file;
  for (const auto& [tag, value] : entries) {
    file.push_back(static_cast<char>(tag));
    file.push_back(static_cast<char>(value.size()));
    file.append(value);
  }
  return file;
}

// Commands as the virtual card logs them, in hexadecimal.
std::string selectHex(const char* fileId) { return std::string("00A4080C063F00DF01") + fileId; }
std::string readBinaryHex(const char* offset, const char* le = "00") {
  return std::string("00B0") + offset + le;
}

// A virtual eID in one of the two vpcd readers.
class VirtualCard {
 public:
  VirtualCard(const TempDir& dir, int reader, std::vector<std::string> args = {})
      : port_(35963 + reader),
        log_(dir.path() + "/card" + std::to_string(reader) + ".log"),
        ready_(dir.path() + "/card" + std::to_string(reader) + ".ready") {
    ProcessOptions o;
    o.program = VIRTUAL_EID_BINARY;
    o.args = {"--reader", std::to_string(reader), "--log", log_, "--ready", ready_};
    o.args.insert(o.args.end(), args.begin(), args.end());
    process_ = std::make_unique<ServiceProcess>(o);
  }

  // Waits until pcscd has powered the card and polled it since.
  bool waitReady(std::chrono::milliseconds limit = 10s) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (std::filesystem::exists(ready_)) return true;
      if (!process_->running()) return false;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The commands received, in order; a command that took the card out ends
  // with " removed".
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    std::istringstream in(readFile(log_));
    for (std::string line; std::getline(in, line);) {
      const auto blank = line.find(' ');
      const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
      out.push_back(rest == "removed" ? line : line.substr(0, blank));
    }
    return out;
  }

  std::string stderrText() const { return process_->stderrText(); }

  // Takes the card out and waits until the reader has seen it go, so that
  // the next test finds the reader empty.
  ~VirtualCard() {
    process_.reset();
    if (!waitReaderEmpty()) ADD_FAILURE() << "the reader did not see the card go";
  }

 private:
  // vpcd takes a new card only after it has dropped the old one, and then
  // asks it for its ATR: a connection that gets a message shows that the old
  // card is gone. Closing it unanswered leaves the reader empty.
  bool waitReaderEmpty() {
    const auto end = Clock::now() + 10s;
    while (Clock::now() < end) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<std::uint16_t>(port_));
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
        pollfd p{fd, POLLIN, 0};
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        char byte;
        const bool asked = ::poll(&p, 1, std::max(left, 0)) == 1 && ::read(fd, &byte, 1) == 1;
        ::close(fd);
        return asked;
      }
      ::close(fd);
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  int port_;
  std::string log_;
  std::string ready_;
  std::unique_ptr<ServiceProcess> process_;
};

class CardStack : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(std::getenv("ORDIVEX_PCSCD_NS"), "1") << "run through tests/with_pcscd.sh";
  }

  std::string writeCardFile(const std::string& name, const std::string& content) {
    const std::string path = dir_.path() + "/" + name;
    writeFile(path, content);
    return path;
  }

  TempDir dir_;
};

EidData defaultHolder() {
  EidData e;
  e.NationalNumber = "85072312351";
  e.LastName = "Lemaître";
  e.FirstName = "Élise Anaïs";
  e.DateOfBirth = "1985-07-23";
  e.Gender = "female";
  e.Nationality = "Belge";
  e.PlaceOfBirth = "Liège";
  e.Street = "Rue de l'Église 12";
  e.PostalCode = "4000";
  e.Locality = "Liège";
  e.CardNumber = "592123456789";
  e.ValidityEnd = "2031-07-23";
  return e;
}

TEST_F(CardStack, ReadsTheCardInTheSecondReader) {
  // The card goes in while the read is already looking.
  VirtualCard card(dir_, 1);
  const CardReadResult r = readEidOnce(10s);
  ASSERT_TRUE(r.ok) << r.error << card.stderrText();
  EXPECT_EQ(r.eid, defaultHolder());

  JsonWriter w;
  writeEidJson(w, r.eid);
  EXPECT_EQ(w.str(),
            "{\"nationalNumber\":\"85072312351\",\"lastName\":\"Lemaître\","
            "\"firstName\":\"Élise Anaïs\",\"dateOfBirth\":\"1985-07-23\",\"gender\":\"female\","
            "\"nationality\":\"Belge\",\"placeOfBirth\":\"Liège\","
            "\"street\":\"Rue de l'Église 12\",\"postalCode\":\"4000\",\"locality\":\"Liège\","
            "\"cardNumber\":\"592123456789\",\"validityEnd\":\"2031-07-23\"}");
  // Each file: SELECT, READ BINARY answered 6CXX, and its repeat.
  EXPECT_EQ(card.commands().size(), 6u);
}

TEST_F(CardStack, FirstCardNotAnEidFailsWithoutTryingTheSecond) {
  VirtualCard notEid(dir_, 0, {"--not-eid"});
  VirtualCard eid(dir_, 1);
  ASSERT_TRUE(notEid.waitReady()) << notEid.stderrText();
  ASSERT_TRUE(eid.waitReady()) << eid.stderrText();

  const auto start = Clock::now();
  const CardReadResult r = readEidOnce(10s);
  EXPECT_LT(Clock::now() - start, 5s);  // at once, not at the deadline
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "lecture de la carte impossible");
  EXPECT_EQ(r.eid, EidData{});
  // Both files were tried; the second card was never spoken to.
  EXPECT_EQ(notEid.commands(), (std::vector<std::string>{selectHex("4031"), selectHex("4033")}));
  EXPECT_TRUE(eid.commands().empty());
}

TEST_F(CardStack, CardRemovedBetweenTheFiles) {
  const std::string identity = tlv({{6, "85072312351"}, {7, "Dupont"}});  // 21 bytes
  VirtualCard card(dir_, 0, {"--identity", writeCardFile("id", identity), "--remove-at", "4"});
  ASSERT_TRUE(card.waitReady()) << card.stderrText();

  const auto start = Clock::now();
  const CardReadResult r = readEidOnce(10s);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "lecture de la carte impossible");
  EXPECT_EQ(card.commands(), (std::vector<std::string>{selectHex("4031"), readBinaryHex("0000"),
                                                       readBinaryHex("0000", "15"),
                                                       selectHex("4033") + " removed"}));
}

TEST_F(CardStack, NoCardWaitsForTheDeadline) {
  const auto allowed = 9s;
  const auto start = Clock::now();
  const CardReadResult r = readEidOnce(allowed);
  const auto elapsed = Clock::now() - start;
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "aucune carte lue (lecteur/carte absent ?)");
  EXPECT_GE(elapsed, allowed);
  // At most one more wait and one quick pass; the rest is room for a busy
  // machine that wakes the thread late.
  EXPECT_LE(elapsed, allowed + kPassWait + 2s);
}

TEST_F(CardStack, CardInsertedDuringTheLastWaitIsRead) {
  // The first pass finds no card and waits past the deadline; the card goes
  // in meanwhile, and the pass after the deadline reads it.
  const auto start = Clock::now();
  auto read = std::async(std::launch::async, [] { return readEidOnce(1s, 4s); });
  std::this_thread::sleep_for(500ms);
  VirtualCard card(dir_, 0);
  const CardReadResult r = read.get();
  EXPECT_GE(Clock::now() - start, 4s);
  ASSERT_TRUE(r.ok) << r.error << card.stderrText();
  EXPECT_EQ(r.eid, defaultHolder());
}

TEST_F(CardStack, ZeroTimeMakesOnePassWithoutCard) {
  // A second pass would come only after the long wait.
  const auto start = Clock::now();
  const CardReadResult r = readEidOnce(0ms, 20s);
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "aucune carte lue (lecteur/carte absent ?)");
}

TEST_F(CardStack, ZeroTimeReadsACardThatIsIn) {
  VirtualCard card(dir_, 0);
  ASSERT_TRUE(card.waitReady()) << card.stderrText();
  const CardReadResult r = readEidOnce(0ms);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.eid, defaultHolder());
}

TEST_F(CardStack, ConcurrentReadsNeverInterleave) {
  // 600 bytes: three READ BINARY and a repeat; 9 bytes of address: two.
  const std::string identity = tlv({{7, "Dupont"},
                                    {8, "Marie-Hélène"},
                                    {6, "85.07.23-123.51"},
                                    {0x20, std::string(255, 'a')},
                                    {0x21, std::string(200, 'b')},
                                    {0x22, std::string(95, 'c')},
                                    {0x0D, "F"}});
  ASSERT_EQ(identity.size(), 600u);
  const std::string address = tlv({{2, "1000"}, {3, "Ixl"}});
  ASSERT_EQ(address.size(), 11u);
  VirtualCard card(dir_, 0,
                   {"--identity", writeCardFile("id", identity), "--address",
                    writeCardFile("addr", address), "--delay", "5"});
  ASSERT_TRUE(card.waitReady()) << card.stderrText();

  std::latch go(2);
  CardReadResult results[2];
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&go, &result] {
      go.arrive_and_wait();
      result = readEidOnce(10s);
    });
  }
  for (auto& t : threads) t.join();

  for (const auto& r : results) {
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.eid.LastName, "Dupont");
    EXPECT_EQ(r.eid.FirstName, "Marie-Hélène");
    EXPECT_EQ(r.eid.DateOfBirth, "1985-07-23");
    EXPECT_EQ(r.eid.Gender, "female");
    EXPECT_EQ(r.eid.Locality, "Ixl");
  }
  const std::vector<std::string> one = {
      selectHex("4031"),     readBinaryHex("0000"),       readBinaryHex("0100"),
      readBinaryHex("0200"), readBinaryHex("0200", "58"), selectHex("4033"),
      readBinaryHex("0000"), readBinaryHex("0000", "0B"),
  };
  std::vector<std::string> both = one;
  both.insert(both.end(), one.begin(), one.end());
  EXPECT_EQ(card.commands(), both);
}

}  // namespace
}  // namespace ordivex::testing

int main(int argc, char** argv) {
  // Outside its own pcscd, the program runs itself again through
  // with_pcscd.sh. Listing the tests needs no pcscd.
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--gtest_list_tests") listing = true;
  }
  const char* inside = std::getenv("ORDIVEX_PCSCD_NS");
  if (!listing && (inside == nullptr || std::string_view(inside) != "1")) {
    std::vector<char*> args;
    std::string script = WITH_PCSCD_SCRIPT;
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    args.push_back(script.data());
    args.push_back(self.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(script.c_str(), args.data());
    std::perror("cannot run " WITH_PCSCD_SCRIPT);
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
