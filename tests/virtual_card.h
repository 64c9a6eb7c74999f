// Test support for the real PC/SC stack: virtual eID cards in the vpcd
// readers of a private pcscd (tests/with_pcscd.sh, testing/virtual_eid).
#pragma once

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "card/eid_data.h"
#include "private_pcscd.h"
#include "service_process.h"

namespace ordivex::testing {

// The bytes of a card file made of these entries.
std::string tlv(std::initializer_list<std::pair<int, std::string_view>> entries);

// Commands as the virtual card logs them, in hexadecimal.
std::string selectHex(const char* fileId);
std::string readBinaryHex(const char* offset, const char* le = "00");

// The record of the virtual card's default holder.
EidData defaultHolder();

// A virtual eID in one of the two vpcd readers.
class VirtualCard {
 public:
  VirtualCard(const TempDir& dir, int reader, std::vector<std::string> args = {});
  // Takes the card out and waits until the reader has seen it go, so that
  // the next test finds the reader empty.
  ~VirtualCard();

  // Waits until pcscd has powered the card and polled it since.
  bool waitReady(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // The commands received, in order; a command that took the card out ends
  // with " removed", one left unanswered with " silent"; a reset logged
  // with --log-resets is "reset".
  std::vector<std::string> commands() const;

  std::string stderrText() const { return process_->stderrText(); }

 private:
  bool waitReaderEmpty();

  int port_;
  std::string log_;
  std::string ready_;
  std::unique_ptr<ServiceProcess> process_;
};

}  // namespace ordivex::testing
