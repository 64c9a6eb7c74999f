#include "app/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <exception>
#include <thread>

#include "app/app_texts.h"
#include "base/log.h"
#include "base/subprocess.h"

namespace ordivex {

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Ends the process by sig with its default action, so that whoever started
// the service sees the same end as without the handling.
[[noreturn]] void endBy(int sig) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ::sigaction(sig, &byDefault, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);  // to this thread, the only one that lets it through
  ::_exit(128 + sig);
}

void waitForStop(sigset_t set) {
  int sig = 0;
  while (::sigwait(&set, &sig) != 0) {
  }
  if (stopAllRuns(kStopDialogWait) > 0) logLine(stopClosedDialogLine(sig));
  endBy(sig);
}

}  // namespace

std::string stopClosedDialogLine(int signal) {
  std::string line(kLogStopClosedDialog);
  line += signal == SIGINT ? "SIGINT" : "SIGTERM";
  line += kLogStopClosedDialogEnd;
  return line;
}

void handleStopSignals() {
  const sigset_t set = stopSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  try {
    std::thread(waitForStop, set).detach();
  } catch (const std::exception&) {
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

}  // namespace ordivex
