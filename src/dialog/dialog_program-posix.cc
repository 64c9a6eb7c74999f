// The dialog as a program of its own (osascript, zenity), on POSIX systems.
#include <mutex>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "dialog/dialog.h"

namespace ordivex {

// Starts the program and wraps its run in an Approval that interprets the run's result whenever it
// is asked. If the start fails, the caller still gets an Approval, already ended as a refusal, so
// it needs no separate error path.
std::shared_ptr<Approval> startWithProgram(const std::vector<std::string>& argv,
                                           std::chrono::milliseconds limit,
                                           std::function<bool(const ProcessOutcome&)> approved,
                                           Unavailable unavailable,
                                           const std::vector<std::string>* environment) {
  class ProgramApproval final : public Approval {
   public:
    ProgramApproval(std::shared_ptr<ProgramRun> run,
                    std::function<bool(const ProcessOutcome&)> judge, Unavailable unavailable)
        : run_(std::move(run)), judge_(std::move(judge)), unavailable_(std::move(unavailable)) {}
    void onEnd(std::function<void()> ended) override {
      if (!unavailable_) {
        run_->onEnd(std::move(ended));
        return;
      }
      // The line comes before the pairing's refusal line, which `ended` leads to.
      run_->onEnd([run = run_, unavailable = unavailable_, ended = std::move(ended)] {
        // Uses captured copies of the run and the check, not the approval object, which may be
        // gone by the time the program ends.
        const RunResult r = run->result();
        if (r.end == RunEnd::finished) {
          if (const std::string why = unavailable(r.outcome); !why.empty()) {
            logLine(unavailableLine(why));
          }
        }
        ended();
      });
    }
    void withdraw() override { run_->stop(); }
    bool approved() override {
      const RunResult r = run_->result();
      if (r.end != RunEnd::finished) return false;
      // Evaluated again here, so the answer does not depend on onEnd having been called. It comes
      // before judge_, which therefore never sees the outcome of a dialog that could not show
      // itself.
      if (unavailable_ && !unavailable_(r.outcome).empty()) return false;
      return judge_(r.outcome);
    }
    // The waiter kills at the deadline and reaps at once after.
    Clock::time_point limit() const override { return run_->deadline() + kStopReapWait; }

   private:
    std::shared_ptr<ProgramRun> run_;
    std::function<bool(const ProcessOutcome&)> judge_;
    Unavailable unavailable_;
  };
  Expected<std::shared_ptr<ProgramRun>> run = startRun(argv, limit, environment);
  if (!run) {
    logLine(unavailableLine(run.error().text));
    return approvalAnswered(false);
  }
  return std::make_shared<ProgramApproval>(std::move(*run), std::move(approved),
                                           std::move(unavailable));
}

std::shared_ptr<Approval> startDeferred(std::function<std::shared_ptr<Approval>()> start,
                                        std::chrono::milliseconds limit,
                                        std::chrono::milliseconds prepare) {
  class Deferred final : public Approval {
   public:
    explicit Deferred(Clock::time_point latest) : latest_(latest) {}
    // From the thread, once the dialog is shown (or none will be).
    void started(std::shared_ptr<Approval> inner) {
      std::function<void()> ended;
      bool withdrawn = false;
      {
        // Publishing inner_ and taking ended_ under one lock hands the callback over once: either
        // it was stored earlier and is taken here, or onEnd finds inner_ and forwards it. The
        // calls into inner come after the unlock, because ended may run at once and call
        // approved(), which locks mu_ again.
        const std::lock_guard<std::mutex> lock(mu_);
        inner_ = inner;
        withdrawn = withdrawn_;
        ended = std::move(ended_);
      }
      // Passes on a withdrawal that came while start() was running, when withdraw() had no inner_
      // to tell.
      if (withdrawn) inner->withdraw();
      if (ended) inner->onEnd(std::move(ended));
    }
    void onEnd(std::function<void()> ended) override {
      std::shared_ptr<Approval> inner;
      {
        const std::lock_guard<std::mutex> lock(mu_);
        if (!inner_) {
          ended_ = std::move(ended);
          return;
        }
        inner = inner_;
      }
      inner->onEnd(std::move(ended));
    }
    void withdraw() override {
      std::shared_ptr<Approval> inner;
      {
        const std::lock_guard<std::mutex> lock(mu_);
        withdrawn_ = true;
        inner = inner_;
      }
      if (inner) inner->withdraw();
    }
    bool approved() override {
      const std::lock_guard<std::mutex> lock(mu_);
      // Refuses while no dialog has been started, and after a withdrawal whatever the inner
      // approval says.
      return inner_ && !withdrawn_ && inner_->approved();
    }
    Clock::time_point limit() const override { return latest_; }
    bool withdrawnAlready() {
      const std::lock_guard<std::mutex> lock(mu_);
      return withdrawn_;
    }

   private:
    const Clock::time_point latest_;
    std::mutex mu_;
    std::shared_ptr<Approval> inner_;
    std::function<void()> ended_;
    bool withdrawn_ = false;
  };
  // The dialog's own limit starts only after the preparation, so both are added: 3 s to prepare
  // and 90 s to answer give 93 s, plus kStopReapWait.
  auto deferred =
      std::make_shared<Deferred>(Approval::Clock::now() + prepare + limit + kStopReapWait);
  try {
    // The detached thread shares ownership of deferred, which keeps it alive if the caller lets go
    // first.
    std::thread([deferred, start = std::move(start)] {
      // A withdrawal during thread start-up skips start() altogether; the ready-made refusal still
      // lets a waiting callback run.
      deferred->started(deferred->withdrawnAlready() ? approvalAnswered(false) : start());
    }).detach();
  } catch (const std::system_error& e) {
    logLine(unavailableLine(std::string("thread: ") + e.what()));
    return approvalAnswered(false);
  }
  return deferred;
}

}  // namespace ordivex
