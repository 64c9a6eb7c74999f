#include "base/subprocess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ordivex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::size_t entries(const char* dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

std::size_t threadCount() { return entries("/proc/self/task"); }
std::size_t fdCount() { return entries("/proc/self/fd"); }

// The process is gone: reaped, not a zombie. A reused id would have another
// parent.
bool gone(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return true;
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return true;
  std::istringstream rest(line.substr(close + 2));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent != ::getpid();
}

// How many processes this one has started and not reaped.
std::size_t childCount() {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid()) ++n;
  }
  return n;
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
  const auto end = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A run of sh -c shellCode; sh always starts.
RunResult run(const std::string& shellCode, std::chrono::milliseconds limit = 20s) {
  Expected<RunResult> r = runWithLimit({"sh", "-c", shellCode}, limit);
  EXPECT_TRUE(r.ok()) << r.error().text;
  return r ? *std::move(r) : RunResult{};
}

TEST(DialogProcessTest, ReportsHowTheProgramEndedAndWhatItWrote) {
  struct Case {
    const char* code;
    bool exited;
    int status;
    std::string output;
  };
  const Case cases[] = {
      {"printf 'button returned:Autoriser\\n'", true, 0, "button returned:Autoriser\n"},
      {"echo partial; exit 3", true, 3, "partial\n"},
      {"kill -TERM $$", false, SIGTERM, ""},
      // Standard input is the null device, standard error goes nowhere.
      {"cat; echo err >&2; echo done", true, 0, "done\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = run(c.code);
    ASSERT_EQ(r.end, RunEnd::finished) << c.code;
    EXPECT_EQ(r.outcome.exited, c.exited) << c.code;
    EXPECT_EQ(r.outcome.status, c.status) << c.code;
    EXPECT_EQ(r.outcome.output, c.output) << c.code;
    EXPECT_FALSE(r.outcome.killedAtLimit) << c.code;
    EXPECT_FALSE(r.outcome.outputFailed) << c.code;
    // The outcome is handed over only once the process has been reaped.
    errno = 0;
    EXPECT_EQ(::waitpid(r.pid, nullptr, WNOHANG), -1) << c.code;
    EXPECT_EQ(errno, ECHILD) << c.code;
  }
}

TEST(DialogProcessTest, ChildSeesNullInputAndOnlyItsEndsOfThePipes) {
  const RunResult r = run("ls -l /proc/$$/fd");
  ASSERT_EQ(r.end, RunEnd::finished);
  std::map<int, std::string> fds;
  std::istringstream lines(r.outcome.output);
  for (std::string line; std::getline(lines, line);) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const auto space = line.rfind(' ', arrow - 1);
    fds[std::stoi(line.substr(space + 1, arrow - space - 1))] = line.substr(arrow + 4);
  }
  EXPECT_EQ(fds[0], "/dev/null");
  ASSERT_EQ(fds[1].rfind("pipe:", 0), 0u) << fds[1];
  ASSERT_EQ(fds[2].rfind("pipe:", 0), 0u) << fds[2];
  EXPECT_NE(fds[1], fds[2]);
  for (const auto& [fd, target] : fds) {
    if (fd > 2) {
      EXPECT_NE(target, fds[1]) << "fd " << fd << " holds an end of the output's pipe";
      EXPECT_NE(target, fds[2]) << "fd " << fd << " holds an end of the errors' pipe";
    }
  }
}

// Standard error is kept apart from the output, its start only; a program
// can be given an environment of its own.
TEST(DialogProcessTest, ErrorsApartAndAnEnvironmentOfItsOwn) {
  const std::vector<std::string> env{"PATH=/usr/bin:/bin", "DISPLAY=:42"};
  Expected<RunResult> r =
      runWithLimit({"sh", "-c", "echo out; echo \"cannot open display: $DISPLAY\" >&2"},
                   std::chrono::seconds(10), {}, &env);
  ASSERT_TRUE(r.ok()) << r.error().text;
  ASSERT_EQ(r->end, RunEnd::finished);
  EXPECT_EQ(r->outcome.output, "out\n");
  EXPECT_EQ(r->outcome.errors, "cannot open display: :42\n");
  r = runWithLimit({"sh", "-c", "head -c 100000 /dev/zero | tr '\\0' e >&2"},
                   std::chrono::seconds(10));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->outcome.errors, std::string(kOutputKeep, 'e'));
  EXPECT_EQ(r->outcome.output, "");
}

TEST(DialogProcessTest, KeepsTheStartOfALongOutputAndReadsTheRest) {
  const RunResult r = run("head -c 1000000 /dev/zero | tr '\\0' x");
  ASSERT_EQ(r.end, RunEnd::finished);
  EXPECT_TRUE(r.outcome.exited);
  EXPECT_EQ(r.outcome.status, 0);
  EXPECT_EQ(r.outcome.output, std::string(kOutputKeep, 'x'));
}

TEST(DialogProcessTest, StartFailuresComeBackAsText) {
  struct Case {
    std::vector<std::string> argv;
    std::string error;
  };
  const Case cases[] = {
      {{"ordivex-no-such-dialog", "--question"},
       "exec: \"ordivex-no-such-dialog\": executable file not found in $PATH"},
      {{"/nonexistent/zenity"}, "exec: \"/nonexistent/zenity\": no such file or directory"},
      {{"/dev/null"}, "exec: \"/dev/null\": permission denied"},
      {{}, "exec: no program"},
  };
  const std::size_t fds = fdCount();
  for (const auto& c : cases) {
    const Expected<RunResult> r = runWithLimit(c.argv, 5s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, c.error);
  }
  EXPECT_EQ(fdCount(), fds);
}

// At the limit the call returns while the waiter kills and reaps, then ends.
TEST(DialogProcessTest, LimitKillsReapsAndLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::string code;
  };
  const Case cases[] = {
      {"waits", "exec sleep 30"},
      {"closed its output first", "exec >&-; exec sleep 30"},
      {"ignores the polite signals", "trap '' TERM INT HUP; exec sleep 30"},
  };
  // A sanitizer's runtime starts a thread of its own with the first thread
  // the process makes: let that happen before counting.
  std::thread([] {}).join();
  for (const auto& c : cases) {
    const std::size_t threads = threadCount();
    const std::size_t fds = fdCount();
    const auto start = Clock::now();
    const RunResult r = run(c.code, 300ms);
    const auto took = Clock::now() - start;
    ASSERT_EQ(r.end, RunEnd::timedOut) << c.name;
    EXPECT_GE(took, 300ms) << c.name;
    EXPECT_LT(took, 20s) << c.name;
    EXPECT_TRUE(eventually([&] { return gone(r.pid); })) << c.name << ": not reaped";
    // At most as many as before: a waiter of an earlier run may still have
    // been ending when they were counted.
    EXPECT_TRUE(eventually([&] { return threadCount() <= threads; }, 60s))
        << c.name << ": waiter left";
    EXPECT_TRUE(eventually([&] { return fdCount() <= fds; }, 60s)) << c.name;
  }
}

// However the caller's wake-up at the limit and the waiter's kill and reap are
// ordered, a program killed at the limit is a time-out, never a finished run.
// Limits of a few milliseconds, with runs side by side so that the callers
// are often late to wake, let the waiter win the race often.
TEST(DialogProcessTest, KilledAtTheLimitIsATimeOutWhoeverWakesFirst) {
  std::atomic<int> finished{0};
  std::vector<pid_t> pids[8];
  std::vector<std::thread> runners;
  for (auto& mine : pids) {
    runners.emplace_back([&finished, &mine] {
      for (int i = 0; i < 25; ++i) {
        const RunResult r = run("exec sleep 30", std::chrono::milliseconds(i % 3));
        if (r.end != RunEnd::timedOut) ++finished;
        mine.push_back(r.pid);
      }
    });
  }
  for (auto& t : runners) t.join();
  EXPECT_EQ(finished.load(), 0);
  for (const auto& mine : pids) {
    for (const pid_t pid : mine) EXPECT_TRUE(eventually([&] { return gone(pid); })) << pid;
  }
}

// A program that ends while something it started still holds the pipe open
// is seen to end: the waiter does not wait for the end of the output.
TEST(DialogProcessTest, EndIsSeenWhileAChildOfTheProgramHoldsThePipe) {
  const RunResult r = run("sleep 30 & echo $!", 10s);
  ASSERT_EQ(r.end, RunEnd::finished);
  EXPECT_TRUE(r.outcome.exited);
  EXPECT_EQ(r.outcome.status, 0);
  const pid_t sleeper = std::stoi(r.outcome.output);
  ASSERT_GT(sleeper, 1);
  ::kill(sleeper, SIGKILL);
}

// A caller that gives up stops the run: the waiter kills and reaps the
// program, which is gone when the call returns, long before the limit.
TEST(DialogProcessTest, GivingUpKillsAndReapsBeforeTheCallReturns) {
  struct Case {
    const char* name;
    std::string code;
    int askedBeforeGivingUp;
  };
  const Case cases[] = {
      {"at the first look", "exec sleep 30", 1},
      {"after a few looks", "exec sleep 30", 4},
      {"ignores the polite signals", "trap '' TERM INT HUP; exec sleep 30", 2},
  };
  std::thread([] {}).join();  // the sanitizer's own thread, as above
  for (const auto& c : cases) {
    const std::size_t threads = threadCount();
    const std::size_t fds = fdCount();
    int asked = 0;
    const auto start = Clock::now();
    const Expected<RunResult> r =
        runWithLimit({"sh", "-c", c.code}, 20s, [&] { return ++asked >= c.askedBeforeGivingUp; });
    const auto took = Clock::now() - start;
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r->end, RunEnd::stopped) << c.name;
    EXPECT_EQ(asked, c.askedBeforeGivingUp) << c.name;
    EXPECT_LT(took, 10s) << c.name;
    EXPECT_TRUE(gone(r->pid)) << c.name << ": still there when the call returned";
    // At most as many as before: a waiter of an earlier run may still have
    // been ending when they were counted.
    EXPECT_TRUE(eventually([&] { return threadCount() <= threads; }, 60s))
        << c.name << ": waiter left";
    EXPECT_TRUE(eventually([&] { return fdCount() <= fds; }, 60s)) << c.name;
  }
  // A program that answers before anyone gives up is a finished run.
  const Expected<RunResult> quick =
      runWithLimit({"sh", "-c", "echo yes"}, 20s, [] { return false; });
  ASSERT_TRUE(quick.ok());
  EXPECT_EQ(quick->end, RunEnd::finished);
  EXPECT_EQ(quick->outcome.output, "yes\n");
}

// stopAllRuns stops the runs under way on other threads and every later one.
// It stops this process's runs for good, so it runs in a child process.
TEST(DialogProcessDeathTest, StopAllRunsEndsEveryRunAndRefusesNewOnes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::vector<std::thread> runners;
        std::atomic<int> stopped{0};
        std::vector<pid_t> pids(3, -1);
        for (std::size_t i = 0; i < pids.size(); ++i) {
          runners.emplace_back([&, i] {
            const Expected<RunResult> r = runWithLimit({"sh", "-c", "exec sleep 30"}, 20s);
            if (r && r->end == RunEnd::stopped) ++stopped;
            if (r) pids[i] = r->pid;
          });
        }
        // Until all three programs have started.
        eventually([&] { return childCount() == pids.size(); });
        const std::size_t open = stopAllRuns(5s);
        for (auto& t : runners) t.join();
        bool allGone = true;
        for (const pid_t pid : pids) allGone = allGone && pid > 0 && gone(pid);
        const Expected<RunResult> later = runWithLimit({"sh", "-c", "true"}, 20s);
        const bool refused =
            !later && later.error().text == "exec: \"sh\": the service is stopping";
        std::_Exit(open == 3 && stopped == 3 && allGone && refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ordivex
