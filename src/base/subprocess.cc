#include "base/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/base_texts.h"
#include "base/sys_error.h"

extern char** environ;

namespace ordivex {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often the waiter looks at the process while it waits for output: a
// program may end while something it started still holds the pipe open.
constexpr milliseconds kTick{10};

// The most reads from the pipe once the process has been reaped.
constexpr int kDrainReads = 16;

// The hand-over slot, shared by the waiter and the caller.
struct Slot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<ProcessOutcome> outcome;
  // Set, under mu, when the run is stopped; the waiter reads it each tick.
  std::atomic<bool> stop{false};
  // Called once the outcome is there, by a caller that does not wait.
  std::function<void()> onEnd;
};

// Every run whose program has not been reaped yet, so that all can be
// stopped at once. Made once and never destroyed: detached waiters may still
// reach it while the process ends.
struct Runs {
  std::mutex mu;
  std::condition_variable cv;  // a run left open
  std::vector<std::shared_ptr<Slot>> open;
  bool stopping = false;  // stopAllRuns was called: no new run starts
};

Runs& runs() {
  static Runs* const all = new Runs;
  return *all;
}

void markStopped(Slot& slot) {
  {
    const std::lock_guard<std::mutex> lock(slot.mu);
    slot.stop.store(true);
  }
  slot.cv.notify_all();
}

std::string startError(const std::string& program, int err) {
  if (err == ENOENT && program.find('/') == std::string::npos) {
    return execFailedText(program, kNotOnPath);
  }
  return execFailedText(program, systemReason(err));
}

int pollMillis(milliseconds wait) {
  if (wait.count() <= 0) return 0;
  return static_cast<int>(std::min(wait, kTick).count());
}

// Reads what one read returns into `into`, keeping its first kOutputKeep
// bytes. False at the end of the output or on a read failure (`failed` set).
bool readSome(int fd, std::string& into, bool& failed) {
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    // Room for all that is kept at once: a growing buffer would leave
    // copies of what was typed behind.
    into.reserve(kOutputKeep);
    const std::size_t room = kOutputKeep - into.size();
    into.append(buf, std::min(room, static_cast<std::size_t>(n)));
    wipeBytes(buf, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n < 0) failed = true;
  return false;
}

// Owns the process: reads its output and errors, kills it at the deadline
// or when the run is stopped, reaps it and hands the outcome over. Ends once
// the process has been reaped.
void waitForProcess(pid_t pid, int fd, int errFd, Clock::time_point deadline,
                    std::shared_ptr<Slot> slot) {
  ProcessOutcome out;
  bool errorsFailed = false;
  bool outOpen = true;
  bool errOpen = true;
  int status = 0;
  bool known = true;  // status holds how the process ended
  bool reaped = false;
  bool killed = false;
  const auto readReady = [&](int timeoutMs) {
    pollfd p[2] = {{outOpen ? fd : -1, POLLIN, 0}, {errOpen ? errFd : -1, POLLIN, 0}};
    const int r = ::poll(p, 2, timeoutMs);
    if (r < 0 && errno != EINTR) {
      out.outputFailed = true;
      outOpen = errOpen = false;
      return false;
    }
    if (r <= 0) return false;
    if (outOpen && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      outOpen = readSome(fd, out.output, out.outputFailed);
    }
    if (errOpen && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      errOpen = readSome(errFd, out.errors, errorsFailed);
    }
    return true;
  };
  while (!reaped) {
    const auto now = Clock::now();
    if (!killed && (now >= deadline || slot->stop.load())) {
      ::kill(pid, SIGKILL);  // not reaped yet, so the id is still ours
      killed = true;
      (now >= deadline ? out.killedAtLimit : out.killedOnStop) = true;
    }
    const milliseconds wait = killed ? kTick : std::chrono::ceil<milliseconds>(deadline - now);
    if (outOpen || errOpen) {
      readReady(pollMillis(wait));
    } else {
      std::this_thread::sleep_for(milliseconds(pollMillis(wait)));
    }
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      reaped = true;
    } else if (w < 0 && errno != EINTR) {
      // Reaped elsewhere (SIGCHLD ignored): how it ended is unknown.
      known = false;
      reaped = true;
    }
  }
  // Take what the process wrote just before its end; whatever it left running
  // may hold the pipes open, so read only what is there already.
  for (int reads = 0; (outOpen || errOpen) && reads < kDrainReads; ++reads) {
    if (!readReady(0)) break;
  }
  ::close(fd);
  ::close(errFd);

  if (known && WIFEXITED(status)) {
    out.exited = true;
    out.status = WEXITSTATUS(status);
  } else if (known && WIFSIGNALED(status)) {
    out.status = WTERMSIG(status);
  }
  std::function<void()> ended;
  {
    const std::lock_guard<std::mutex> lock(slot->mu);
    slot->outcome = std::move(out);
    slot->cv.notify_all();
    ended = std::move(slot->onEnd);
  }
  if (ended) ended();
  Runs& all = runs();
  const std::lock_guard<std::mutex> lock(all.mu);
  std::erase(all.open, slot);
  all.cv.notify_all();
}

// Starts the program with outFd and errFd, pipes' writing ends, as its
// standard output and error, and `environment` (null: the service's own).
int spawn(const std::vector<std::string>& argv, int outFd, int errFd,
          const std::vector<std::string>* environment, pid_t& pid) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  int err = posix_spawn_file_actions_init(&actions);
  if (err != 0) return err;
  err = posix_spawnattr_init(&attr);
  if (err != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return err;
  }
  // The program starts with no blocked signal and the default action for
  // SIGPIPE, whatever this thread has.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (err == 0) err = posix_spawnattr_setsigmask(&attr, &none);
  if (err == 0) err = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (err == 0)
    err = posix_spawnattr_setflags(
        &attr,
        static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | kPlatformSpawnFlags));
  if (err == 0) err = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (err == 0) err = posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  if (err == 0) err = posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  std::vector<char*> env;
  if (environment != nullptr) {
    env.reserve(environment->size() + 1);
    for (const auto& e : *environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
  }
  if (err == 0) {
    err = posix_spawnp(&pid, args[0], &actions, &attr, args.data(),
                       environment != nullptr ? env.data() : environ);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return err;
}

}  // namespace

namespace {

struct Started {
  pid_t pid = -1;
  Clock::time_point deadline{};
  std::shared_ptr<Slot> slot;
};

// Starts the program and its waiter thread, and lists the run.
Expected<Started> startProgram(const std::vector<std::string>& argv, milliseconds limit,
                               const std::vector<std::string>* environment) {
  if (argv.empty() || argv[0].empty()) return fail(std::string(kExecNoProgram));
  // Held until the run is listed, so that stopAllRuns sees every program
  // that has started.
  Runs& all = runs();
  std::unique_lock<std::mutex> registry(all.mu);
  if (all.stopping) return fail(execStoppingText(argv[0]));
  int fds[2];
  if (openPipeCloexec(fds) != 0) return fail(callFailedText("pipe", systemReason(errno)));
  int errFds[2];
  if (openPipeCloexec(errFds) != 0) {
    const int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return fail(callFailedText("pipe", systemReason(e)));
  }
  pid_t pid = -1;
  const int err = spawn(argv, fds[1], errFds[1], environment, pid);
  ::close(fds[1]);
  ::close(errFds[1]);
  if (err != 0) {
    ::close(fds[0]);
    ::close(errFds[0]);
    return fail(startError(argv[0], err));
  }
  const auto deadline = Clock::now() + limit;

  auto slot = std::make_shared<Slot>();
  try {
    all.open.push_back(slot);
    std::thread(waitForProcess, pid, fds[0], errFds[0], deadline, slot).detach();
  } catch (const std::exception& e) {
    // No waiter: end the program here rather than leave it unwatched.
    std::erase(all.open, slot);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    ::close(fds[0]);
    ::close(errFds[0]);
    return fail(callFailedText("waiter", e.what()));
  }
  return Started{pid, deadline, std::move(slot)};
}

class WatchedRun final : public ProgramRun {
 public:
  explicit WatchedRun(Started s) : started_(std::move(s)) {}

  void onEnd(std::function<void()> ended) override {
    Slot& slot = *started_.slot;
    {
      const std::lock_guard<std::mutex> lock(slot.mu);
      if (!slot.outcome) {
        slot.onEnd = std::move(ended);
        return;
      }
    }
    ended();
  }

  void stop() override { markStopped(*started_.slot); }

  RunResult result() override {
    Slot& slot = *started_.slot;
    const std::lock_guard<std::mutex> lock(slot.mu);
    RunResult r;
    r.pid = started_.pid;
    if (slot.stop.load()) {
      r.end = RunEnd::stopped;
    } else if (slot.outcome && !slot.outcome->killedAtLimit) {
      r.end = RunEnd::finished;
      r.outcome = *slot.outcome;
    } else {
      r.end = RunEnd::timedOut;
    }
    return r;
  }

  Clock::time_point deadline() const override { return started_.deadline; }

 private:
  Started started_;
};

}  // namespace

Expected<std::shared_ptr<ProgramRun>> startRun(const std::vector<std::string>& argv,
                                               milliseconds limit,
                                               const std::vector<std::string>* environment) {
  Expected<Started> started = startProgram(argv, limit, environment);
  if (!started) return fail(started.error().text);
  return std::shared_ptr<ProgramRun>(std::make_shared<WatchedRun>(std::move(*started)));
}

Expected<RunResult> runWithLimit(const std::vector<std::string>& argv, milliseconds limit,
                                 const GiveUp& giveUp,
                                 const std::vector<std::string>* environment) {
  Expected<Started> started = startProgram(argv, limit, environment);
  if (!started) return fail(started.error().text);
  const pid_t pid = started->pid;
  const auto deadline = started->deadline;
  const std::shared_ptr<Slot> slot = std::move(started->slot);

  RunResult result;
  result.pid = pid;
  std::unique_lock<std::mutex> lock(slot->mu);
  const auto settled = [&] { return slot->outcome.has_value() || slot->stop.load(); };
  while (!settled() && Clock::now() < deadline) {
    const auto until = giveUp ? std::min(deadline, Clock::now() + kGiveUpPoll) : deadline;
    if (slot->cv.wait_until(lock, until, settled) || !giveUp) break;
    lock.unlock();
    const bool gaveUp = giveUp();
    lock.lock();
    if (gaveUp) slot->stop.store(true);
  }
  if (slot->stop.load()) {
    // The waiter kills at its next look; the program is gone on return.
    result.end = RunEnd::stopped;
    slot->cv.wait_for(lock, kStopReapWait, [&] { return slot->outcome.has_value(); });
  } else if (slot->outcome && !slot->outcome->killedAtLimit) {
    // The waiter may have killed and reaped the program at the limit before
    // this thread wakes: its outcome then says so, and the run timed out.
    result.end = RunEnd::finished;
    result.outcome = std::move(*slot->outcome);
  } else {
    result.end = RunEnd::timedOut;
  }
  return result;
}

std::size_t stopAllRuns(milliseconds wait) {
  Runs& all = runs();
  std::unique_lock<std::mutex> lock(all.mu);
  all.stopping = true;
  const std::size_t open = all.open.size();
  for (const auto& slot : all.open) markStopped(*slot);
  all.cv.wait_for(lock, wait, [&] { return all.open.empty(); });
  return open;
}

}  // namespace ordivex
