/*
 * Plays a USB reader for pcscd: two virtual cards listen on local ports, and forged udev events
 * announce that the reader has come or gone. Plugging in starts each card, waits until its port is
 * seen in /proc/net/tcp, and only then sends "add"; pulling out sends "remove" and waits for the
 * cards to end. The cards write their ready and log files into the test's folder, which is where
 * readiness and the received commands are read from.
 */
#include "usb_reader.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace ordivex::testing {

namespace {

using namespace std::chrono_literals;

constexpr int kFirstPort = 3596;  // slot N listens on this + N
// Both events name this same path, so that "remove" is about the device that "add" announced.
constexpr const char* kInterfacePath = "/devices/software/usb9/9-1/9-1:1.0";

// MurmurHash2 with seed 0: what libudev filters subsystems and device
// types by, in the header of its events.
std::uint32_t murmurHash2(std::string_view s) {
  constexpr std::uint32_t m = 0x5bd1e995;
  std::uint32_t h = static_cast<std::uint32_t>(s.size());
  std::size_t i = 0;
  for (; i + 4 <= s.size(); i += 4) {
    std::uint32_t k;
    std::memcpy(&k, s.data() + i, 4);  // in the machine's byte order, as libudev reads it
    k *= m;
    k ^= k >> 24;
    k *= m;
    h = h * m ^ k;
  }
  // The one to three bytes left after the blocks of four. "usb" has no block and enters at case 3;
  // "usb_interface", 13 bytes, has three blocks and enters at case 1. With nothing left, no case
  // applies and the extra multiplication is skipped.
  switch (s.size() - i) {
    case 3:
      // Without the cast to unsigned char, a byte above 0x7f could be sign-extended and change the
      // higher bits of the hash.
      h ^= static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + 2])) << 16;
      [[fallthrough]];
    case 2:
      h ^= static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + 1])) << 8;
      [[fallthrough]];
    case 1:
      h ^= static_cast<unsigned char>(s[i]);
      h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

// Highest byte first, whatever the machine: 0xfeedcafe becomes fe ed ca fe.
void putBigEndian(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

void putNative(std::string& out, std::uint32_t v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Sends the event `action` of the reader's USB interface to the udev
// listeners, as udevd does: the "libudev" header, then the properties.
bool sendEvent(std::string_view action) {
  // Kept between calls, so the numbers go on rising from one event to the next; the first one sent
  // is 1001.
  static unsigned seqnum = 1000;
  std::string properties;
  for (const std::string& p :
       {"ACTION=" + std::string(action), std::string("DEVPATH=") + kInterfacePath,
        std::string("SUBSYSTEM=usb"), std::string("DEVTYPE=usb_interface"),
        "SEQNUM=" + std::to_string(++seqnum)}) {
    properties += p;
    // Each property ends with a zero byte, the last one included, and the length in the header
    // counts them.
    properties.push_back('\0');
  }
  // Eight bytes of prefix and eight fields of four bytes: 8 + 32 = 40. A field added or dropped
  // below must change this number.
  constexpr std::uint32_t kHeaderSize = 40;
  // The length is given because a string made from the literal alone would stop before the zero
  // byte that belongs to the prefix.
  std::string message("libudev\0", 8);
  putBigEndian(message, 0xfeedcafe);
  putNative(message, kHeaderSize);
  putNative(message, kHeaderSize);  // where the properties start
  putNative(message, static_cast<std::uint32_t>(properties.size()));
  putBigEndian(message, murmurHash2("usb"));
  putBigEndian(message, murmurHash2("usb_interface"));
  putNative(message, 0);  // no tags
  putNative(message, 0);
  message += properties;

  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) return false;
  sockaddr_nl to{};
  to.nl_family = AF_NETLINK;
  to.nl_groups = 2;  // the udev listeners, not the kernel's
  const bool sent =
      ::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) == static_cast<ssize_t>(message.size());
  ::close(fd);
  return sent;
}

// Whether something listens on 127.0.0.1:port, from /proc/net/tcp.
bool listening(int port) {
  char local[32];
  // The table shows the address as a hexadecimal word in the byte order of a little-endian
  // machine, then the port: port 3596 gives 0100007F:0E0C.
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::ifstream in("/proc/net/tcp");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string slot, address, remote, state;
    fields >> slot >> address >> remote >> state;
    // 0A is the LISTEN state; a connection that merely uses the same local port has another state
    // and is passed over.
    if (address == local && state == "0A") return true;
  }
  return false;
}

std::string cardFile(const std::string& dir, int slot, const char* what) {
  return dir + "/usb-card" + std::to_string(slot) + what;
}

}  // namespace

UsbReader::UsbReader(const TempDir& dir, std::vector<std::string> cardArgs)
    : dir_(dir.path()), cardArgs_(std::move(cardArgs)) {}

// A destructor cannot return the failure, so it is reported to the running test. After an explicit
// pullOut, in_ is false and nothing is sent again.
UsbReader::~UsbReader() {
  if (in_ && !pullOut()) ADD_FAILURE() << "pcscd did not let go of the USB reader's cards";
}

// Both cards must listen before the event goes out, since pcscd may turn to the slots as soon as
// it hears of the reader.
bool UsbReader::plugIn() {
  for (int slot = 0; slot < 2; ++slot) {
    // As for a card in a serial reader: readiness is this card's own.
    std::error_code ec;
    std::filesystem::remove(cardFile(dir_, slot, ".ready"), ec);
    ProcessOptions o;
    o.program = VIRTUAL_EID_BINARY;
    o.args = {"--listen", std::to_string(kFirstPort + slot), "--log", cardFile(dir_, slot, ".log"),
              "--ready",  cardFile(dir_, slot, ".ready")};
    o.args.insert(o.args.end(), cardArgs_.begin(), cardArgs_.end());
    cards_[slot] = std::make_unique<ServiceProcess>(std::move(o));
    // A card that exits ends the wait early; the second test of running() then tells that case
    // from a card that listens.
    if (!eventually([&] { return listening(kFirstPort + slot) || !cards_[slot]->running(); }) ||
        !cards_[slot]->running()) {
      return false;
    }
  }
  in_ = sendEvent("add");
  return in_;
}

bool UsbReader::pullOut() {
  // Cleared before sending, so that the destructor does not try again after a failure here.
  in_ = false;
  if (!sendEvent("remove")) return false;
  // pcscd closes the slots' connections: the cards end.
  bool ended = true;
  for (auto& card : cards_) {
    // One card that does not end does not stop the wait for the other; each has up to ten seconds.
    if (card && !card->waitExit(10s)) ended = false;
  }
  return ended;
}

bool UsbReader::waitReady(int slot, std::chrono::milliseconds limit) {
  return eventually([&] { return std::filesystem::exists(cardFile(dir_, slot, ".ready")); }, limit);
}

std::vector<std::string> UsbReader::commands(int slot) const {
  std::vector<std::string> out;
  std::istringstream in(readFile(cardFile(dir_, slot, ".log")));
  // Keeps what stands before the first blank; a line without a blank is kept whole.
  for (std::string line; std::getline(in, line);) out.push_back(line.substr(0, line.find(' ')));
  return out;
}

bool usbReaderAvailable() {
  return std::filesystem::exists("/usr/lib/pcsc/drivers/ordivex-vpcd.bundle/Contents/Info.plist");
}

}  // namespace ordivex::testing
