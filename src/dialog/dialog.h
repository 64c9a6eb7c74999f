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

// Of a finished dialog program: the text of the failure that kept it from
// showing its window (for the unavailable line), or the empty text.
using Unavailable = std::function<std::string(const ProcessOutcome&)>;

// What the POSIX platform files share, as startApproval does it: the dialog
// program's run (with `environment` when given, else the service's), its
// waiter thread telling of its end; a start failure logged, `approved`
// judging a finished outcome, and a timed out or stopped dialog refusing. A
// finished one that `unavailable` finds could not show itself logs the
// unavailable line with that text first, and refuses.
std::shared_ptr<Approval> startWithProgram(const std::vector<std::string>& argv,
                                           std::chrono::milliseconds limit,
                                           std::function<bool(const ProcessOutcome&)> approved,
                                           Unavailable unavailable = {},
                                           const std::vector<std::string>* environment = nullptr);

// An approval whose dialog is started by `start` on a thread of its own, so
// that what comes before the dialog (asking the user manager for the
// session's display) holds no thread of the service. `prepare` bounds that
// part; a withdrawal before the dialog is shown shows none.
std::shared_ptr<Approval> startDeferred(std::function<std::shared_ptr<Approval>()> start,
                                        std::chrono::milliseconds limit,
                                        std::chrono::milliseconds prepare);

}  // namespace ordivex
