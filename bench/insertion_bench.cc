// How soon a card put in while GET /eid waits is read: over many insertions
// into a vpcd reader of a private pcscd, the time from PC/SC reporting the
// card present (seen by a watcher of its own) to the end of the read, and
// from the insertion (the virtual card started) to the end of the read, for
// the service's card thread and, in the same run, for a baseline that waits
// a fixed 300 ms between passes over the readers. Medians and maxima in ms.
//
//   sudo build/bench/insertion_bench [insertions, default 25]
//
// Runs itself through tests/with_pcscd.sh. Not a test: it prints figures.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winscard.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "card_reader.h"
#include "card_service.h"
#include "pcsc.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ordivex::CardResult;
using ordivex::EidData;

extern "C" char** environ;

const char* kReader = "Virtual PCD 00 00";

// Waits until the reader's card is present (true) or absent (false); the
// time PC/SC reported it.
Clock::time_point waitCard(SCARDCONTEXT context, bool present) {
  SCARD_READERSTATE state{};
  state.szReader = kReader;
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  for (;;) {
    if (SCardGetStatusChange(context, 5000, &state, 1) == SCARD_S_SUCCESS) {
      const bool in = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
      if (in == present) return Clock::now();
      state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
    }
  }
}

pid_t startCard() {
  std::string program = VIRTUAL_EID_BINARY;
  std::vector<char*> argv = {program.data(), const_cast<char*>("--reader"), const_cast<char*>("0"),
                             nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// The baseline: passes over the readers with a fixed 300 ms sleep between
// them, then the same read of both files.
class BaselineChannel final : public ordivex::CardChannel {
 public:
  explicit BaselineChannel(const ordivex::pcsc::Card& card) : card_(card) {}
  CardResult<std::string> transmit(std::string_view command) override {
    auto r = card_.transmit(command);
    if (!r) return ordivex::cardFailure(ordivex::kErrorReadFailed, "transmit");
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

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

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
    ::kill(card, SIGTERM);
    ::waitpid(card, nullptr, 0);
    waitCard(watcher, false);
  }
  return f;
}

void report(const char* name, std::vector<double> v, double baselineMedian) {
  std::sort(v.begin(), v.end());
  const double median = v[v.size() / 2], max = v.back();
  std::printf("  %-28s median %7.1f ms  max %7.1f ms", name, median, max);
  if (baselineMedian > 0)
    std::printf("  (median %.2f x the fixed-sleep wait)", median / baselineMedian);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const char* inside = std::getenv("ORDIVEX_PCSCD_NS");
  if (inside == nullptr || std::string_view(inside) != "1") {
    std::string script = WITH_PCSCD_SCRIPT;
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<char*> args = {script.data(), self.data()};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(script.c_str(), args.data());
    std::perror("cannot run " WITH_PCSCD_SCRIPT);
    return 1;
  }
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
        insertions / 2 + (half == 0 ? insertions % 2 : 0), [&] { return service.readEid(9s).ok(); },
        watcher);
    append(sleepWait, a);
    append(newWait, b);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("%d insertions each, card read while a request waits\n", insertions);
  std::printf("from PC/SC reporting the card present to the record:\n");
  report("fixed 300 ms sleep", sleepWait.fromPresent, 0);
  report("card thread (status change)", newWait.fromPresent, median(sleepWait.fromPresent));
  std::printf("from insertion to the record:\n");
  report("fixed 300 ms sleep", sleepWait.fromInsertion, 0);
  report("card thread (status change)", newWait.fromInsertion, median(sleepWait.fromInsertion));
  SCardReleaseContext(watcher);
  return 0;
}
