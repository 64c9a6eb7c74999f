/*
 * Runs a virtual eID as a child process that acts as the card in one vpcd reader, and builds the
 * data and commands the tests compare with. The card's life is that of the object: the constructor
 * starts the process, and the destructor ends it and waits until the reader is empty, so that the
 * next card finds it free. In between, the process tells its state through two files, one for
 * readiness and one for the commands received.
 */
#include "virtual_card.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

namespace ordivex::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Tag and length take one byte each, so a value may have at most 255 bytes. Tag 1 with "AB" gives
// 01 02 41 42.
std::string tlv(std::initializer_list<std::pair<int, std::string_view>> entries) {
  std::string file;
  for (const auto& [tag, value] : entries) {
    file.push_back(static_cast<char>(tag));
    file.push_back(static_cast<char>(value.size()));
    file.append(value);
  }
  return file;
}

// The 06 is the length of the path in bytes: 3F00, DF01 and the file id, which must therefore be
// four hexadecimal digits.
std::string selectHex(const char* fileId) { return std::string("00A4080C063F00DF01") + fileId; }
std::string readBinaryHex(const char* offset, const char* le) {
  return std::string("00B0") + offset + le;
}

// The accented values are longer in UTF-8 bytes than in letters: "Liège" has five letters and six
// bytes.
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

VirtualCard::VirtualCard(const TempDir& dir, int reader, std::vector<std::string> args)
    : port_(35963 + reader),
      log_(dir.path() + "/card" + std::to_string(reader) + ".log"),
      ready_(dir.path() + "/card" + std::to_string(reader) + ".ready") {
  // The file of a card that was in this reader before would say this one is
  // ready before the reader has even seen the other go.
  std::error_code ec;
  std::filesystem::remove(ready_, ec);
  ProcessOptions o;
  o.program = VIRTUAL_EID_BINARY;
  o.args = {"--reader", std::to_string(reader), "--log", log_, "--ready", ready_};
  o.args.insert(o.args.end(), args.begin(), args.end());
  process_ = std::make_unique<ServiceProcess>(o);
}

VirtualCard::~VirtualCard() {
  // The process must end first: while it holds the reader, the wait below could not succeed.
  process_.reset();
  if (!waitReaderEmpty()) ADD_FAILURE() << "the reader did not see the card go";
}

bool VirtualCard::waitReady(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    // The file is looked for before the process, so a card that became ready and has since ended
    // still counts as ready.
    if (std::filesystem::exists(ready_)) return true;
    if (!process_->running()) return false;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::vector<std::string> VirtualCard::commands() const {
  std::vector<std::string> out;
  std::istringstream in(readFile(log_));
  for (std::string line; std::getline(in, line);) {
    const auto blank = line.find(' ');
    const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    // Lines ending in "removed" or "silent" stay whole, so a test can tell these events from a
    // command that was answered; other lines are cut to the command.
    out.push_back(rest == "removed" || rest == "silent" ? line : line.substr(0, blank));
  }
  return out;
}

// vpcd takes a new card only after it has dropped the old one, and then asks
// it for its ATR: a connection that gets a message shows that the old card is
// gone. Closing it unanswered leaves the reader empty.
bool VirtualCard::waitReaderEmpty() {
  const auto end = Clock::now() + 10s;
  while (Clock::now() < end) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port_));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
      pollfd p{fd, POLLIN, 0};
      // poll takes a negative time as no limit, so a deadline that has just passed is raised to 0
      // below.
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      char byte;
      // A connection closed by the other side also wakes poll, but read then gives 0; only a real
      // byte counts as being asked.
      const bool asked = ::poll(&p, 1, std::max(left, 0)) == 1 && ::read(fd, &byte, 1) == 1;
      ::close(fd);
      return asked;
    }
    ::close(fd);
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace ordivex::testing
