// Windows: a task dialog (comctl32 version 6, asked for by the program's
// manifest) shown in the service's own process, on a thread of its own so
// that the limit holds even when the dialog never returns, in the desk's
// language. The refusing button ("Refuser") is the default one; only the
// approving one ("Autoriser") approves. Closed with "Refuser" at the
// limit, counted from the dialog's creation, and as soon as the asker has
// given up (its page went away). It stands above the other programs'
// windows and its taskbar button flashes (bringToFront). Without a desktop to show it on,
// TaskDialogIndirect returns at once with no button: a refusal.
#include <windows.h>
// After windows.h, which it needs:
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/win_text.h"
#include "dialog/dialog.h"
#include "dialog/dialog_script.h"
#include "dialog/dialog_texts.h"

namespace ordivex {

namespace {

constexpr int kRefuseId = 100;
constexpr int kApproveId = 101;

struct DialogRun {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool approved = false;
  LONG_PTR limitMs = 0;
  std::atomic<bool> closeNow{false};  // the asker has given up
  std::function<void()> onEnd;        // told once the dialog has ended
};

// In front of the browser that asked, without taking the keyboard from the
// program the person is using. A background process cannot bring its window
// to the foreground: SetForegroundWindow's documentation says a process
// "cannot force a window to the foreground while the user is working with
// another window", and Windows flashes its taskbar button instead. So the
// dialog is made topmost ("above all non-topmost windows ... even when it is
// deactivated", SetWindowPos's HWND_TOPMOST) without activating it
// (SWP_NOACTIVATE), and its taskbar button flashes until the person comes to
// it (FlashWindowEx, FLASHW_ALL | FLASHW_TIMERNOFG: "until the window comes
// to the foreground").
void bringToFront(HWND window) {
  ::SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  FLASHWINFO flash{};
  flash.cbSize = sizeof flash;
  flash.hwnd = window;
  flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
  ::FlashWindowEx(&flash);
}

HRESULT CALLBACK onDialogEvent(HWND window, UINT event, WPARAM elapsedMs, LPARAM, LONG_PTR data) {
  const auto* run = reinterpret_cast<const DialogRun*>(data);
  if (event == TDN_CREATED) bringToFront(window);
  if (event == TDN_TIMER &&
      (static_cast<LONG_PTR>(elapsedMs) >= run->limitMs || run->closeNow.load())) {
    ::SendMessageW(window, TDM_CLICK_BUTTON, kRefuseId, 0);
  }
  return S_OK;
}

void showDialog(const std::shared_ptr<DialogRun>& run, const std::wstring& title,
                const std::wstring& message, const std::wstring& refuse,
                const std::wstring& approve) {
  const TASKDIALOG_BUTTON buttons[] = {{kRefuseId, refuse.c_str()}, {kApproveId, approve.c_str()}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.dwFlags = TDF_CALLBACK_TIMER | TDF_ALLOW_DIALOG_CANCELLATION;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = TD_WARNING_ICON;
  config.pszContent = message.c_str();
  config.pButtons = buttons;
  config.cButtons = 2;
  config.nDefaultButton = kRefuseId;
  config.pfCallback = onDialogEvent;
  config.lpCallbackData = reinterpret_cast<LONG_PTR>(run.get());
  int chosen = 0;
  const HRESULT hr = ::TaskDialogIndirect(&config, &chosen, nullptr, nullptr);
  if (FAILED(hr)) {
    logLine(
        unavailableLine("TaskDialogIndirect: " + windowsReason(static_cast<unsigned long>(hr))));
  }
  std::function<void()> tell;
  {
    std::lock_guard<std::mutex> lock(run->mutex);
    run->done = true;
    run->approved = SUCCEEDED(hr) && chosen == kApproveId;
    run->ended.notify_all();
    tell = std::move(run->onEnd);
  }
  if (tell) tell();
}

// Starts the dialog's thread; false, with the unavailable line logged, when
// it cannot.
bool startDialog(const std::shared_ptr<DialogRun>& run, std::string_view origin) {
  try {
    const DeskLanguage language = deskLanguage();
    const DialogTexts& texts = dialogTexts(language);
    std::thread(showDialog, run, toWide(texts.title), toWide(dialogMessage(origin, language)),
                toWide(texts.refuse), toWide(texts.approve))
        .detach();
  } catch (const std::system_error& e) {
    logLine(unavailableLine(e.what()));
    return false;
  }
  return true;
}

class TaskDialogApproval final : public Approval {
 public:
  TaskDialogApproval(std::shared_ptr<DialogRun> run, Clock::time_point limit)
      : run_(std::move(run)), limit_(limit) {}
  void onEnd(std::function<void()> ended) override {
    {
      std::lock_guard<std::mutex> lock(run_->mutex);
      if (!run_->done) {
        run_->onEnd = std::move(ended);
        return;
      }
    }
    ended();
  }
  // The dialog closes itself at its next timer tick.
  void withdraw() override { run_->closeNow = true; }
  bool approved() override {
    std::lock_guard<std::mutex> lock(run_->mutex);
    return run_->done && run_->approved && !run_->closeNow;
  }
  Clock::time_point limit() const override { return limit_; }

 private:
  std::shared_ptr<DialogRun> run_;
  Clock::time_point limit_;
};

}  // namespace

std::shared_ptr<Approval> startApproval(std::string_view origin, std::chrono::milliseconds limit) {
  auto run = std::make_shared<DialogRun>();
  run->limitMs = static_cast<LONG_PTR>(limit.count());
  if (!startDialog(run, origin)) return approvalAnswered(false);
  // The dialog closes itself at the limit; a moment more for it to end.
  return std::make_shared<TaskDialogApproval>(
      run, std::chrono::steady_clock::now() + limit + std::chrono::seconds(2));
}

}  // namespace ordivex
