// Windows: there are no SIGTERM and SIGINT, and the approval dialog is a
// window of the service's own process, not a program of its own: whatever
// ends the service (Ctrl+C in a console, the end of the session, the task
// manager) takes the dialog with it, so none can stay open behind it.
//
// The installer and the uninstaller stop this user's copy alone (never
// another user's, as taskkill /IM would): they set the event
// kStopEventName, which a copy of the service creates in its session's
// namespace ("Local\", one per logon session: another user's session has
// its own), and the copy ends at once.
#include <windows.h>

#include <system_error>
#include <thread>

#include "app/stop_signals.h"

namespace ordivex {

namespace {

// Kept in packaging/windows/ordivex.nsi too.
constexpr wchar_t kStopEventName[] = L"Local\\ordivex-stop";

}  // namespace

void handleStopSignals() {
  // Manual reset: a stop asked before this copy looks stays asked. Without
  // the event, the service runs as before and only the task manager ends it.
  HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, kStopEventName);
  if (stop == nullptr) return;
  try {
    std::thread([stop] {
      if (::WaitForSingleObject(stop, INFINITE) == WAIT_OBJECT_0) ::ExitProcess(0);
    }).detach();
  } catch (const std::system_error&) {
    ::CloseHandle(stop);
  }
}

}  // namespace ordivex
