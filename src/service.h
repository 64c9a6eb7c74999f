// The service's parts that the request handlers share: the settings and the
// pairing token (fixed before serving begins, only read afterwards), the
// seams to the world outside (the card reads and the approval dialog) and the
// pairing lock. Tests build one with stand-ins for the seams.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "card_reader.h"
#include "dialog.h"
#include "eid_endpoint.h"
#include "settings.h"

namespace ordivex {

// Asks the person at the desk whether origin may read the card. True only
// for an explicit approval. askerGone tells whether the page that asked has
// gone (the request's clientGone): the question is then withdrawn.
using Approve = std::function<bool(std::string_view origin, const GiveUp& askerGone)>;

// Admits one holder at a time; only ever tried, never waited for. A copy is
// a lock of its own, free, so that a service can be built and copied before
// it serves.
class OneAtATime {
 public:
  OneAtATime() = default;
  OneAtATime(const OneAtATime&) {}
  OneAtATime& operator=(const OneAtATime&) { return *this; }

  // Owns the lock when it was free.
  std::unique_lock<std::mutex> tryEnter() { return std::unique_lock(mu_, std::try_to_lock); }

 private:
  std::mutex mu_;
};

struct Service {
  Settings settings;
  std::string pairingToken;  // empty in the development mode
  CardRead cardRead = [](std::chrono::milliseconds allowed) { return readEidOnce(allowed); };
  CardFilesRead cardFiles = [](EidFileSet files, std::chrono::milliseconds allowed) {
    return readEidFilesOnce(files, allowed);
  };
  Approve approve = [](std::string_view origin, const GiveUp& askerGone) {
    return demanderAutorisation(origin, askerGone);
  };
  // Admits one approval dialog at a time.
  mutable OneAtATime pairingLock;
};

}  // namespace ordivex
