// The approval dialog: asks the person at the desk whether a web origin may
// read the identity card.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/subprocess.h"

namespace ordivex {

// How long the person has to answer, counted from the dialog's start.
inline constexpr std::chrono::milliseconds kDialogLimit = std::chrono::seconds(90);

// An approval dialog that the service waits for without holding a thread:
// the dialog's own thread (its waiter) tells when it has ended.
class Approval {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~Approval() = default;
  // Calls `ended` once the dialog has ended (answered, failed, timed out or
  // withdrawn): from the dialog's thread, or here at once when it has. It
  // must be quick.
  virtual void onEnd(std::function<void()> ended) = 0;
  // The asker has gone: the dialog is closed; `ended` still comes.
  virtual void withdraw() = 0;
  // True only for an explicit approval, once the dialog has ended; false
  // before, and after a withdrawal.
  virtual bool approved() = 0;
  // The latest the dialog ends, its limit and a moment for the closing.
  virtual Clock::time_point limit() const = 0;
};

// Shows the dialog for origin, in the desk's language (deskLanguage),
// without waiting for it: the person answers, the dialog fails, the limit
// passes or the asker withdraws (the dialog is then closed); approved only
// by an explicit approval. When the dialog cannot be shown, logs the unavailable line and returns
// an approval that has ended with a refusal. One definition per platform.
std::shared_ptr<Approval> startApproval(std::string_view origin,
                                        std::chrono::milliseconds limit = kDialogLimit);

// An approval that has ended already with `approved`.
std::shared_ptr<Approval> approvalAnswered(bool approved);

// The unavailable line for a start failure's text.
std::string unavailableLine(std::string_view failure);

// What the POSIX platform files share, as startApproval does it: the dialog
// program's run, its waiter thread telling of its end; a start failure
// logged, `approved` judging a finished outcome, and a timed out or stopped
// dialog refusing.
std::shared_ptr<Approval> startWithProgram(const std::vector<std::string>& argv,
                                           std::chrono::milliseconds limit,
                                           std::function<bool(const ProcessOutcome&)> approved);

}  // namespace ordivex
