// The PC/SC calls that the card thread makes, as an interface: the system's
// smart-card service (systemPcsc(), over pcsc.h) in the service, a scripted
// stand-in in the unit tests.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "card/pcsc.h"

namespace ordivex::pcsc {

// A shared connection to the card in one reader, T=0 or T=1; disconnected
// with the card left in the reader when it goes.
class ApiCard {
 public:
  virtual ~ApiCard() = default;
  // Sends one command APDU; the response holds the data and the status
  // bytes, as many as the card sent.
  virtual Expected<std::string, Result> transmit(std::string_view command) = 0;
  // Connects again to the same card, leaving the card as it is: after
  // another program (or the system, on waking) reset it.
  virtual Expected<void, Result> reconnect() = 0;
  // Sends a control command to the reader (SCardControl) and answers what
  // it returned.
  virtual Expected<std::string, Result> control(DWORD code, std::string_view input) = 0;
  // Exclusive use of the card, so that no other connection sends commands
  // in between; ended with the card left as it is.
  virtual Expected<void, Result> beginTransaction() = 0;
  virtual void endTransaction() = 0;
};

// A context, released when it goes.
class ApiContext {
 public:
  virtual ~ApiContext() = default;
  // The names of the attached readers in the order given.
  virtual Expected<std::vector<std::string>, Result> listReaders() = 0;
  // As pcsc::Context::waitForChange.
  virtual Expected<bool, Result> waitForChange(std::vector<ReaderState>& readers,
                                               std::chrono::milliseconds timeout) = 0;
  // Ends a waitForChange in progress early; the one call made from another
  // thread. One made while no wait is in progress is lost.
  virtual void cancel() = 0;
  virtual Expected<std::unique_ptr<ApiCard>, Result> connect(const std::string& reader) = 0;
};

class Api {
 public:
  virtual ~Api() = default;
  virtual Expected<std::unique_ptr<ApiContext>, Result> establish() = 0;
  // Whether a change wait that holds kPnpNotificationReader ends when a
  // reader is attached or removed.
  virtual bool reportsReaderChanges() const = 0;
  // Whether SCARD_E_NO_SERVICE from establish() means no reader attached
  // yet (the smart-card service runs only while one is), not no service.
  virtual bool noServiceMeansNoReader() const = 0;
};

// The system's smart-card service, for the life of the process.
Api& systemPcsc();

}  // namespace ordivex::pcsc
