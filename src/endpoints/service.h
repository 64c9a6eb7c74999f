// The service's parts that the request handlers share: the settings and the
// pairing token (fixed before serving begins, only read afterwards), the
// seams to the world outside (the card reads, the reader feed and the
// approval dialog), the pairing lock and the count of event streams. Tests
// build one with stand-ins for the seams.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "card/card_service.h"
#include "card/reader_feed.h"
#include "config/settings.h"
#include "dialog/dialog.h"
#include "endpoints/eid_endpoint.h"
#include "endpoints/pin_endpoints.h"

namespace ordivex {

// Asks the person at the desk whether origin may read the card, without
// waiting for the answer: the dialog under way (startApproval), or a
// stand-in in tests. Its approval is true only for an explicit approval; it
// is withdrawn when the page that asked goes away.
using Approve = std::function<std::shared_ptr<Approval>(std::string_view origin)>;

// Admits one holder at a time; only ever tried, never waited for. The hold
// may be released on another thread than the one that took it. A copy is a lock of its
// own, free, so that a service can be built and copied before it serves.
class OneAtATime {
 public:
  OneAtATime() = default;
  OneAtATime(const OneAtATime&) {}
  OneAtATime& operator=(const OneAtATime&) { return *this; }

  // Holds the lock until it goes; null when another holds it.
  std::shared_ptr<void> tryEnter() {
    if (held_.exchange(true)) return nullptr;
    return std::shared_ptr<void>(this, [](OneAtATime* l) { l->held_.store(false); });
  }

 private:
  std::atomic<bool> held_{false};
};

// Counts what runs at once, up to a limit; only ever tried, never waited
// for. A copy counts on its own, from zero.
class Slots {
 public:
  Slots() = default;
  Slots(const Slots&) {}
  Slots& operator=(const Slots&) { return *this; }

  // Holds one slot until it goes; null when all `limit` are taken.
  std::shared_ptr<void> tryTake(int limit) {
    if (taken_.fetch_add(1) >= limit) {
      taken_.fetch_sub(1);
      return nullptr;
    }
    return std::shared_ptr<void>(this, [](Slots* s) { s->taken_.fetch_sub(1); });
  }

 private:
  std::atomic<int> taken_{0};
};

// At most this many GET /events streams run at once. A stream costs its
// connection and a few KB, no thread: this is far more than the tabs of a
// desk open.
inline constexpr int kMaxEventStreams = 256;

// An event stream with nothing to say sends a comment this often.
inline constexpr std::chrono::seconds kEventKeepAlive{15};

struct Service {
  Settings settings;
  std::string pairingToken;  // empty in the development mode
  // The seams, wired by the program's start (app.cc) and by each test.
  CardRead cardRead;
  CardFilesRead cardFiles;
  Approve approve;
  // The certificates and the PIN operations; none: answered as without the
  // smart-card service.
  CertificatesRead certificatesRead;
  PinRun pinRun;
  // Admits one dialog at a time: the approval dialog or the PIN dialog.
  mutable OneAtATime pairingLock;
  // The readers and their changes; none: the smart-card service is not there.
  ReaderFeed* readerFeed = nullptr;
  // The event streams running.
  mutable Slots eventStreams;
  std::chrono::milliseconds eventKeepAlive = kEventKeepAlive;
};

}  // namespace ordivex
