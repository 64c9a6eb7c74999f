/*
 * Provides an approval whose outcome is settled at construction, which lets callers report a
 * dialog that never opened through the usual interface, and builds the log line for that failure.
 */
#include "dialog/dialog.h"

#include "base/log.h"
#include "dialog/dialog_texts.h"

namespace ordivex {

std::shared_ptr<Approval> approvalAnswered(bool approved) {
  class Answered final : public Approval {
   public:
    explicit Answered(bool a) : approved_(a) {}
    void onEnd(std::function<void()> ended) override { ended(); }
    void withdraw() override { withdrawn_ = true; }
    // A withdrawal overrides even an approval given at construction.
    bool approved() override { return approved_ && !withdrawn_; }
    Clock::time_point limit() const override { return Clock::now(); }

   private:
    bool approved_;
    bool withdrawn_ = false;
  };
  return std::make_shared<Answered>(approved);
}

std::string unavailableLine(std::string_view failure) {
  std::string line(kLogDialogUnavailable);
  line.append(failure);
  line.append(kLogDialogUnavailableEnd);
  return line;
}

}  // namespace ordivex
