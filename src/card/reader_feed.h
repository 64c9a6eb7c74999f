// What the service knows of the attached readers, for GET /readers and
// GET /events: a snapshot at once, and a watch that hands over each change.
// The card thread is the one feed of the service; tests use stand-ins.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"

namespace ordivex {

// One reader as PC/SC lists it; `atr` (the card's answer to reset, raw
// bytes) only while a card is in.
struct ReaderInfo {
  std::string name;
  bool card = false;
  std::string atr;

  bool operator==(const ReaderInfo&) const = default;
};

// The readers in the order PC/SC lists them, or the failure (kErrorNoPcsc)
// when the smart-card service is not there.
using ReaderList = Expected<std::vector<ReaderInfo>>;

// A subscription to the changes of the readers; it ends when it goes.
class ReaderWatch {
 public:
  virtual ~ReaderWatch() = default;
  // The readers as they are now when they changed since the last list this
  // watch handed over (the first call hands the current list at once), else
  // nullopt once `until` has passed.
  virtual std::optional<ReaderList> next(std::chrono::steady_clock::time_point until) = 0;
};

class ReaderFeed {
 public:
  virtual ~ReaderFeed() = default;
  // The readers now, without waiting for a card; no card command is sent.
  virtual ReaderList snapshot() = 0;
  // A new subscription.
  virtual std::unique_ptr<ReaderWatch> watch() = 0;
};

// {"readers":[{"name":"…","card":true,"atr":"3B98…"},…]}
std::string readersJson(const std::vector<ReaderInfo>& readers);

}  // namespace ordivex
