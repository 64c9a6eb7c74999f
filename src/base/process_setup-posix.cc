// What the process set-up shares on Linux and macOS.
#include <signal.h>

#include "base/process_setup.h"

namespace ordivex {

namespace {

void ignoreSignal(int) {}

}  // namespace

void prepareStandardStreams() {}  // POSIX streams are bytes

void survivePipeSignals() {
  struct sigaction sa {};
  sa.sa_handler = ignoreSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace ordivex
