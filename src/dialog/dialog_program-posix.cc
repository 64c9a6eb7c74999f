// The dialog as a program of its own (osascript, zenity), on POSIX systems.
#include "base/log.h"
#include "dialog/dialog.h"

namespace ordivex {

std::shared_ptr<Approval> startWithProgram(const std::vector<std::string>& argv,
                                           std::chrono::milliseconds limit,
                                           std::function<bool(const ProcessOutcome&)> approved) {
  class ProgramApproval final : public Approval {
   public:
    ProgramApproval(std::shared_ptr<ProgramRun> run,
                    std::function<bool(const ProcessOutcome&)> judge)
        : run_(std::move(run)), judge_(std::move(judge)) {}
    void onEnd(std::function<void()> ended) override { run_->onEnd(std::move(ended)); }
    void withdraw() override { run_->stop(); }
    bool approved() override {
      const RunResult r = run_->result();
      return r.end == RunEnd::finished && judge_(r.outcome);
    }
    // The waiter kills at the deadline and reaps at once after.
    Clock::time_point limit() const override { return run_->deadline() + kStopReapWait; }

   private:
    std::shared_ptr<ProgramRun> run_;
    std::function<bool(const ProcessOutcome&)> judge_;
  };
  Expected<std::shared_ptr<ProgramRun>> run = startRun(argv, limit);
  if (!run) {
    logLine(unavailableLine(run.error().text));
    return approvalAnswered(false);
  }
  return std::make_shared<ProgramApproval>(std::move(*run), std::move(approved));
}

}  // namespace ordivex
