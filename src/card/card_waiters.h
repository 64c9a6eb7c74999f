// The requests waiting for the card thread, and what one pass over the
// readers gives each of them: the rules alone, without PC/SC or threads
// (the card service holds its lock around them).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "card/eid_file_read.h"
#include "card/eid_files.h"

namespace ordivex {

// Cards that are not an eID, as one request saw them pass after pass.
struct ResidentCards {
  bool sawPass = false;
  std::set<std::string> readers;  // holding such a card since the first pass
};

// Whether a pass that found no eID, but cards that are not one in the
// readers `notEid` out of `readerCount`, ends a request with "lecture de la
// carte impossible" (true) or lets it wait on. With one reader such a card
// ends it; with several, the cards there at the request's first pass are
// resident (a security key, a bank card left in) and passed over, and a card
// that appears later is the wrong card put in.
bool wrongCardPutIn(ResidentCards& resident, const std::set<std::string>& notEid,
                    std::size_t readerCount);

// One request for card files.
struct Waiter {
  using Clock = std::chrono::steady_clock;

  Clock::time_point arrival;
  Clock::time_point deadline;
  EidFileSet files;  // asked for
  std::optional<CardResult<EidFiles>> outcome;
  // Called once the outcome is there, outside the card service's lock.
  std::function<void()> onOutcome;
  // Readers holding a card that is not an eID since the first pass, and
  // what the log says of it.
  ResidentCards resident;
  std::string residentReader;
  std::string residentDetail;
};

// What one pass over the readers found.
struct PassOutcome {
  enum class Kind { read, noEid, noPcsc, nobodyWaits };
  Kind kind = Kind::noEid;
  std::optional<FilesRead> files;  // read
  std::string detail;              // noPcsc; noEid: the last card that is not an eID
  std::string detailReader;
  std::set<std::string> notEid;  // noEid: readers with a card that is not an eID
  std::size_t readerCount = 0;
};

// What the card service does once the lock is released: the log line to
// write, and the requests' callbacks to call.
struct Delivery {
  std::optional<std::string> logLine;
  std::vector<std::function<void()>> callbacks;
};

// Gives `outcome` to the waiter and takes its callback into `delivery`.
void settle(Waiter& w, CardResult<EidFiles> outcome, Delivery& delivery);

// Hands a pass's outcome to the requests it concerns: those that arrived by
// `passStart` and still wait. A request whose files a read did not reach
// waits for the next one; one past its deadline after a pass without an
// eID gets its failure.
Delivery deliver(const std::vector<std::shared_ptr<Waiter>>& waiters, const PassOutcome& outcome,
                 Waiter::Clock::time_point passStart, Waiter::Clock::time_point now);

}  // namespace ordivex
