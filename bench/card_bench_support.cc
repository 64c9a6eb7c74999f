/*
 * Restarts the benchmark under a private pcscd, runs the virtual card as a child process and turns
 * timings into printed lines. runBesidePcscd belongs at the very start, since a successful exec
 * discards all earlier work. startCard and stopCard do not wait for the reader to notice the
 * change; waitCard does.
 */
#include "card_bench_support.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

extern "C" char** environ;

namespace ordivex::bench {

void runBesidePcscd(int argc, char** argv) {
  const char* inside = std::getenv("ORDIVEX_PCSCD_NS");
  if (inside != nullptr && std::string_view(inside) == "1") return;
  std::string script = WITH_PCSCD_SCRIPT;
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<char*> args = {script.data(), self.data()};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execv(script.c_str(), args.data());
  // Reached only if execv fails, as success replaces the process.
  std::perror("cannot run " WITH_PCSCD_SCRIPT);
  std::exit(1);
}

Clock::time_point waitCard(SCARDCONTEXT context, bool present) {
  SCARD_READERSTATE state{};
  state.szReader = kReader;
  // Unaware makes the first call return the current state at once, so a card already as wanted
  // ends the wait.
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  for (;;) {
    if (SCardGetStatusChange(context, 5000, &state, 1) == SCARD_S_SUCCESS) {
      const bool in = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
      if (in == present) return Clock::now();
      // Handing back the seen state makes the next call block until it changes; timeouts and
      // errors just retry, without limit.
      state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
    }
  }
}

pid_t startCard() {
  std::string program = VIRTUAL_EID_BINARY;
  std::vector<char*> args = {program.data(), const_cast<char*>("--reader"), const_cast<char*>("0"),
                             nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

void stopCard(pid_t card) {
  ::kill(card, SIGTERM);
  ::waitpid(card, nullptr, 0);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // An even count gives the upper middle value: 1, 2, 3, 4 gives 3.
  return v[v.size() / 2];
}

void report(const char* name, std::vector<double> v, double baselineMedian,
            const char* baselineName) {
  std::sort(v.begin(), v.end());
  const double mid = v[v.size() / 2], max = v.back();
  std::printf("  %-30s median %7.1f ms  max %7.1f ms", name, mid, max);
  // A median of 12 against 8 prints 1.500.
  if (baselineMedian > 0) std::printf("  (median %.3f x %s)", mid / baselineMedian, baselineName);
  std::printf("\n");
}

}  // namespace ordivex::bench
