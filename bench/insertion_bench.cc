// How soon a card put in while GET /eid waits is read: over many insertions
// into a vpcd reader of a private pcscd, the time from PC/SC reporting the
// card present (seen by a watcher of its own) to the end of the read, and
// from the insertion (the virtual card started) to the end of the read, for
// the service's card thread and, in the same run, for a baseline that waits
// a fixed 300 ms between passes over the readers; then, with the card
// already in, the time of each request to the record, against a plain read
// in the same run. Medians and maxima in ms.
//
//   sudo build/bench/insertion_bench [insertions, default 25]
//
// Runs itself through tests/with_pcscd.sh. Not a test: it prints figures.
#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "card/card_service.h"
#include "card/eid_file_read.h"
#include "card/pcsc.h"
#include "card_bench_support.h"
#include "testing/card_read.h"

namespace {

using namespace std::chrono_literals;
using namespace ordivex::bench;
using ordivex::CardResult;
using ordivex::EidData;

// The baseline: passes over the readers with a fixed 300 ms sleep between
// them, then the same read of both files.
class BaselineChannel final : public ordivex::CardChannel {
 public:
  explicit BaselineChannel(const ordivex::pcsc::Card& card) : card_(card) {}
  CardResult<std::string> transmit(std::string_view command) override {
    auto r = card_.transmit(command);
    if (!r) return ordivex::cardFailure(ordivex::CardFailureKind::readFailed, "transmit");
    return std::move(*r);
  }

 private:
  const ordivex::pcsc::Card& card_;
};

bool baselineRead(std::chrono::milliseconds allowed) {
  using namespace ordivex;
  auto context = pcsc::Context::establish();
  if (!context) return false;
  const auto deadline = Clock::now() + allowed;
  for (;;) {
    if (auto readers = context->listReaders()) {
      for (const auto& reader : *readers) {
        auto card = pcsc::Card::connect(*context, reader);
        if (!card) continue;
        auto transaction = pcsc::Transaction::begin(*card);
        if (!transaction) return false;
        BaselineChannel channel(*card);
        return readCardFile(channel, kIdentityFile) && readCardFile(channel, kAddressFile);
      }
    }
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(kPassWait);
  }
}

struct Figures {
  std::vector<double> fromPresent, fromInsertion;
};

void append(Figures& to, const Figures& from) {
  to.fromPresent.insert(to.fromPresent.end(), from.fromPresent.begin(), from.fromPresent.end());
  to.fromInsertion.insert(to.fromInsertion.end(), from.fromInsertion.begin(),
                          from.fromInsertion.end());
}

Figures measure(int insertions, const std::function<bool()>& read, SCARDCONTEXT watcher) {
  Figures f;
  std::mt19937 random(42);
  std::uniform_int_distribution<int> phase(20, 320);
  for (int i = 0; i < insertions; ++i) {
    auto pending = std::async(std::launch::async, [&] {
      const bool ok = read();
      return std::make_pair(ok, Clock::now());
    });
    // The card goes in at a random point of the wait between passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(phase(random)));
    const auto inserted = Clock::now();
    const pid_t card = startCard();
    const auto present = waitCard(watcher, true);
    const auto [ok, done] = pending.get();
    if (!ok) std::fprintf(stderr, "insertion %d: the read failed\n", i);
    f.fromPresent.push_back(ms(done - present));
    f.fromInsertion.push_back(ms(done - inserted));
    stopCard(card);
    waitCard(watcher, false);
  }
  return f;
}

// The card in the reader before each request: the time to the record.
std::vector<double> measurePresent(int requests, const std::function<bool()>& read) {
  std::vector<double> times;
  for (int i = 0; i < requests; ++i) {
    const auto begun = Clock::now();
    if (!read()) std::fprintf(stderr, "request %d: the read failed\n", i);
    times.push_back(ms(Clock::now() - begun));
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  runBesidePcscd(argc, argv);
  const int insertions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 25;
  SCARDCONTEXT watcher = 0;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &watcher) != SCARD_S_SUCCESS) {
    std::fputs("insertion_bench: no PC/SC\n", stderr);
    return 1;
  }
  ordivex::CardService service;
  // Alternate halves so that neither always runs on a warmer machine.
  Figures sleepWait, newWait;
  for (int half = 0; half < 2; ++half) {
    const Figures a = measure(
        insertions / 2 + (half == 0 ? insertions % 2 : 0), [] { return baselineRead(9s); },
        watcher);
    const Figures b = measure(
        insertions / 2 + (half == 0 ? insertions % 2 : 0),
        [&] { return ordivex::testing::readEid(service, 9s).ok(); }, watcher);
    append(sleepWait, a);
    append(newWait, b);
  }
  // Then the card already in the reader, read request after request.
  std::vector<double> sleepPresent, newPresent;
  const pid_t card = startCard();
  waitCard(watcher, true);
  for (int half = 0; half < 2; ++half) {
    const int n = insertions / 2 + (half == 0 ? insertions % 2 : 0);
    const auto a = measurePresent(n, [] { return baselineRead(9s); });
    const auto b = measurePresent(n, [&] { return ordivex::testing::readEid(service, 9s).ok(); });
    sleepPresent.insert(sleepPresent.end(), a.begin(), a.end());
    newPresent.insert(newPresent.end(), b.begin(), b.end());
  }
  stopCard(card);
  waitCard(watcher, false);
  std::printf("%d insertions each, card read while a request waits\n", insertions);
  std::printf("from PC/SC reporting the card present to the record:\n");
  report("fixed 300 ms sleep", sleepWait.fromPresent, 0, "");
  report("card thread (status change)", newWait.fromPresent, median(sleepWait.fromPresent),
         "the fixed-sleep wait");
  std::printf("from insertion to the record:\n");
  report("fixed 300 ms sleep", sleepWait.fromInsertion, 0, "");
  report("card thread (status change)", newWait.fromInsertion, median(sleepWait.fromInsertion),
         "the fixed-sleep wait");
  std::printf("%d requests each, card already in the reader, to the record:\n", insertions);
  report("plain read (connect, transaction, both files)", sleepPresent, 0, "");
  report("card thread", newPresent, median(sleepPresent), "the plain read");
  SCardReleaseContext(watcher);
  return 0;
}
