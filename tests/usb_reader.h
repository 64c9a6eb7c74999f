// A second vpcd reader that is plugged into the private pcscd, and pulled
// out, while it runs (tests/with_pcscd.sh with ORDIVEX_PCSCD_USB_READER=1):
// pcscd's USB hotplug is told of the device as udev would tell it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "service_process.h"

namespace ordivex::testing {

// The names pcscd gives the two slots of the USB reader.
inline const std::string kUsbSlot0 = "Virtual USB PCD 00 00";
inline const std::string kUsbSlot1 = "Virtual USB PCD 00 01";

// The USB reader, with a virtual eID in each slot for as long as it is
// plugged in (this vpcd build cannot see an empty slot of such a reader).
class UsbReader {
 public:
  // `cardArgs` go to the card of each slot (virtual_eid options).
  explicit UsbReader(const TempDir& dir, std::vector<std::string> cardArgs = {});
  // Pulls the reader out if it is still in.
  ~UsbReader();
  UsbReader(const UsbReader&) = delete;
  UsbReader& operator=(const UsbReader&) = delete;

  // Puts the cards in and plugs the reader in; false when the cards could
  // not listen or the event could not be sent.
  bool plugIn();
  // Pulls the reader out and waits until pcscd has let go of the cards.
  bool pullOut();
  // Waits until pcscd has powered the card of `slot` and polled it since.
  bool waitReady(int slot, std::chrono::milliseconds limit = std::chrono::seconds(10));

  // The commands the card of `slot` received, in hexadecimal, in order.
  std::vector<std::string> commands(int slot) const;

 private:
  std::string dir_;
  std::vector<std::string> cardArgs_;
  std::unique_ptr<ServiceProcess> cards_[2];
  bool in_ = false;
};

// Whether the private pcscd can see the USB reader.
bool usbReaderAvailable();

}  // namespace ordivex::testing
