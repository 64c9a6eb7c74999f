// Runs a short-lived helper program (the approval dialog) with a time limit.
//
// The program is found on the search path and started with an argument
// vector, never through a shell; its standard input is /dev/null, its
// standard output and its standard error go through pipes of their own to us
// (a dialog that cannot open its window says why there).
// A detached waiter thread owns the process from then on: it reads the output
// to its end, sends SIGKILL when the limit passes, reaps the process and puts
// the outcome into a slot with room for one. The caller waits for the slot or
// the limit, whichever comes first, and may leave at the limit while the
// waiter still reaps: the state they share is held by both through a
// shared_ptr. Only the waiter ever signals or reaps the process, so a kill can
// never hit a process id that has been reaped and reused.
//
// A run can also be stopped before its limit: by its caller, when the one it
// asks for has given up, and, for every run at once, when the service stops.
// The waiter then kills and reaps the program as at the limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/expected.h"
#include "base/secret.h"

namespace ordivex {

// How much of the program's standard output is kept; the rest is read and
// thrown away so that the program never blocks on a full pipe.
inline constexpr std::size_t kOutputKeep = 4096;

// How a finished program ended and what it wrote.
// Its output may hold what the person typed (a PIN): every copy is wiped
// when it goes.
struct ProcessOutcome {
  ProcessOutcome() = default;
  ProcessOutcome(const ProcessOutcome&) = default;
  ProcessOutcome(ProcessOutcome&&) = default;
  ProcessOutcome& operator=(const ProcessOutcome&) = default;
  ProcessOutcome& operator=(ProcessOutcome&&) = default;
  ~ProcessOutcome() { wipe(output); }

  bool exited = false;         // ended by itself; false: ended by a signal
  int status = 0;              // exit status, or the signal's number
  bool killedAtLimit = false;  // the waiter sent SIGKILL at the limit
  bool killedOnStop = false;   // the waiter sent SIGKILL when the run was stopped
  bool outputFailed = false;   // reading its standard output failed
  std::string output;          // the first kOutputKeep bytes of standard output
  std::string errors;          // the first kOutputKeep bytes of standard error
};

enum class RunEnd {
  finished,  // the program ended by itself before the limit
  timedOut,  // the limit came first; the waiter kills (or has killed) and reaps
  stopped,   // stopped first (given up, or the service stops); killed and reaped
};

// A program that was started, and how its run ended.
struct RunResult {
  RunEnd end = RunEnd::timedOut;
  ProcessOutcome outcome;  // finished only
  pid_t pid = -1;          // the started process, for tests
};

// Creates a pipe whose two ends are closed on exec, so that no other program
// started meanwhile inherits them. 0, or -1 with errno set. One definition
// per platform (subprocess-<platform>.cc).
int openPipeCloexec(int fds[2]);

// posix_spawn flags the platform adds: on macOS, POSIX_SPAWN_CLOEXEC_DEFAULT,
// so that a descriptor another thread opens while the dialog starts (a new
// connection, before its FD_CLOEXEC is set) never reaches the dialog program.
extern const short kPlatformSpawnFlags;

// Tells, without blocking, whether the caller of a run has given up on it.
using GiveUp = std::function<bool()>;

// How often a run asks its GiveUp while it waits.
inline constexpr std::chrono::milliseconds kGiveUpPoll{100};

// How long a stopped run waits for the waiter to have killed and reaped the
// program; the waiter looks every few milliseconds, so this is ample.
inline constexpr std::chrono::milliseconds kStopReapWait{1000};

// Starts argv[0] (looked up on PATH) with argv and waits for its outcome at
// most `limit`, counted from the moment the process has started. A program
// killed at the limit is timedOut whichever thread sees the limit first.
// giveUp, when not empty, is asked every kGiveUpPoll on the calling thread;
// once it answers true the run is stopped: the waiter kills the program,
// and the call returns once it has been reaped (at most kStopReapWait). A run
// stopped by stopAllRuns is stopped too, whatever the program did meanwhile.
// Fails, with the reason for the log, when the program cannot be started or
// when the service is stopping (stopAllRuns was called).
// environment, when given, is the program's whole environment ("NAME=value"
// each) instead of the service's.
Expected<RunResult> runWithLimit(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds limit, const GiveUp& giveUp = {},
                                 const std::vector<std::string>* environment = nullptr);

// A run under way, which its caller does not wait for on a thread: the
// waiter tells it when the run has ended.
class ProgramRun {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~ProgramRun() = default;
  // Calls `ended` once the program has been reaped (by its end, the kill at
  // the limit, or a stop): on the waiter thread, or here at once when it
  // has. It must be quick.
  virtual void onEnd(std::function<void()> ended) = 0;
  // Stops the run: the waiter kills the program and reaps it.
  virtual void stop() = 0;
  // How the run ended, once it has (before that: timedOut).
  virtual RunResult result() = 0;
  // The limit, counted from the program's start.
  virtual Clock::time_point deadline() const = 0;
};

// Starts argv[0] as runWithLimit does, without waiting for it: the waiter
// thread of the run kills it at `limit` and reaps it. Fails as
// runWithLimit does.
Expected<std::shared_ptr<ProgramRun>> startRun(
    const std::vector<std::string>& argv, std::chrono::milliseconds limit,
    const std::vector<std::string>* environment = nullptr);

// Stops every run under way, and every run asked for from now on (they fail
// to start): their programs are killed and reaped. Waits at most `wait` for
// the reaping; returns how many runs were under way.
std::size_t stopAllRuns(std::chrono::milliseconds wait);

}  // namespace ordivex
