// Windows: the PIN dialog is a small window of the service's own, shown on
// the thread that asks (a job's thread, which waits for it anyway): the
// message naming the origin and the holder, a password field (ES_PASSWORD:
// the typed digits shown as dots), "OK" and "Annuler", in the desk's
// language, topmost so that it comes before the browser. "Annuler" is the
// default button (Return chooses it, Escape and the window's close box
// cancel too); only a click on "OK" (or Space on it) hands the PIN over.
// A timer looks every 100 ms at the limit and at whether the page went
// away, and closes the window then. The text taken from the field is wiped
// from every buffer of ours, and the field is emptied before the window
// goes. The blocked PIN's notice and the PIN pad's are the same window
// without the field, with "OK" alone. Without a desktop to show it on,
// the window cannot be made: the dialog is unavailable.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/win_text.h"
#include "dialog/dialog.h"
#include "dialog/dialog_texts.h"
#include "dialog/pin_dialog.h"

namespace ordivex {

namespace {

constexpr wchar_t kClassName[] = L"OrdivexPinDialog";
constexpr UINT_PTR kTimerId = 1;
constexpr UINT kTimerMs = 100;
constexpr int kEditId = 200;
constexpr int kWidth = 460;  // the client area, in pixels
constexpr int kMargin = 16;
constexpr int kButtonWidth = 96;
constexpr int kButtonHeight = 28;
constexpr int kEditHeight = 24;

enum class Ended { none, ok, cancelled, stopped };

struct PinWindow {
  std::wstring title, message, ok, cancel;
  bool entry = true;  // the PIN field and "Annuler"; else "OK" alone
  std::chrono::steady_clock::time_point deadline;
  std::function<bool()> stop;  // asked at each tick: close now
  HWND edit = nullptr;
  HFONT font = nullptr;
  Ended ended = Ended::none;
  Secret pin;
};

// The text of the PIN field into a Secret; every buffer it passed through
// is wiped.
Secret takePin(HWND edit) {
  const int length = ::GetWindowTextLengthW(edit);
  std::wstring wide(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
  const int got = ::GetWindowTextW(edit, wide.data(), static_cast<int>(wide.size()));
  std::string utf8 = toUtf8(std::wstring_view(wide.data(), static_cast<std::size_t>(got)));
  ::SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
  ::SetWindowTextW(edit, L"");
  Secret pin(utf8);
  wipe(utf8);
  return pin;
}

void finish(HWND window, PinWindow& w, Ended how) {
  if (w.ended != Ended::none) return;
  if (how == Ended::ok && w.edit != nullptr) w.pin = takePin(w.edit);
  if (w.edit != nullptr) ::SetWindowTextW(w.edit, L"");
  w.ended = how;
  ::KillTimer(window, kTimerId);
  ::DestroyWindow(window);
}

LRESULT CALLBACK onMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* w = reinterpret_cast<PinWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (w == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case DM_GETDEFID:  // Return chooses the default button
      return MAKELRESULT(w->entry ? IDCANCEL : IDOK, DC_HASDEFID);
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) finish(window, *w, w->entry ? Ended::ok : Ended::cancelled);
      if (LOWORD(wParam) == IDCANCEL) finish(window, *w, Ended::cancelled);
      return 0;
    case WM_TIMER:
      if (std::chrono::steady_clock::now() >= w->deadline) {
        finish(window, *w, Ended::cancelled);
      } else if (w->stop && w->stop()) {
        finish(window, *w, Ended::stopped);
      }
      return 0;
    case WM_CLOSE:
      finish(window, *w, Ended::cancelled);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

bool registerClass() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = onMessage;
    c.hInstance = ::GetModuleHandleW(nullptr);
    c.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW;
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    c.lpszClassName = kClassName;
    ok = ::RegisterClassExW(&c) != 0;
  });
  return ok;
}

HWND child(HWND parent, const wchar_t* kind, const std::wstring& text, DWORD style, int id, RECT r,
           HFONT font) {
  HWND h = ::CreateWindowExW(0, kind, text.c_str(), WS_CHILD | WS_VISIBLE | style, r.left, r.top,
                             r.right - r.left, r.bottom - r.top, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             ::GetModuleHandleW(nullptr), nullptr);
  if (h != nullptr && font != nullptr)
    ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  return h;
}

// Shows the window and runs its messages until it has gone. False, with the
// reason logged, when it cannot be shown.
bool runWindow(PinWindow& w) {
  if (!registerClass()) {
    logLine(unavailableLine("RegisterClassExW: " + windowsReason(::GetLastError())));
    return false;
  }
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    w.font = ::CreateFontIndirectW(&metrics.lfMessageFont);
  }
  // The message's height at the window's width.
  RECT text{0, 0, kWidth - 2 * kMargin, 0};
  if (HDC dc = ::GetDC(nullptr)) {
    HGDIOBJ old = w.font != nullptr ? ::SelectObject(dc, w.font) : nullptr;
    ::DrawTextW(dc, w.message.c_str(), -1, &text, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    if (old != nullptr) ::SelectObject(dc, old);
    ::ReleaseDC(nullptr, dc);
  }
  const int textHeight = std::max<int>(text.bottom, 20);
  int y = kMargin + textHeight + kMargin;
  const int editTop = y;
  if (w.entry) y += kEditHeight + kMargin;
  const int buttonsTop = y;
  const int height = buttonsTop + kButtonHeight + kMargin;
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  const DWORD exStyle = WS_EX_TOPMOST | WS_EX_DLGMODALFRAME;
  RECT frame{0, 0, kWidth, height};
  ::AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  const int fw = frame.right - frame.left, fh = frame.bottom - frame.top;
  const int x = (::GetSystemMetrics(SM_CXSCREEN) - fw) / 2;
  const int top = (::GetSystemMetrics(SM_CYSCREEN) - fh) / 3;
  HWND window = ::CreateWindowExW(exStyle, kClassName, w.title.c_str(), style, x, top, fw, fh,
                                  nullptr, nullptr, ::GetModuleHandleW(nullptr), &w);
  if (window == nullptr) {
    logLine(unavailableLine("CreateWindowExW: " + windowsReason(::GetLastError())));
    if (w.font != nullptr) ::DeleteObject(w.font);
    return false;
  }
  child(window, L"STATIC", w.message, SS_LEFT | SS_NOPREFIX, -1,
        {kMargin, kMargin, kWidth - kMargin, kMargin + textHeight}, w.font);
  if (w.entry) {
    w.edit = child(window, L"EDIT", L"", WS_BORDER | WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL,
                   kEditId, {kMargin, editTop, kWidth - kMargin, editTop + kEditHeight}, w.font);
    ::SendMessageW(w.edit, EM_LIMITTEXT, 64, 0);
  }
  const int right = kWidth - kMargin;
  if (w.entry) {
    child(window, L"BUTTON", w.ok, WS_TABSTOP | BS_PUSHBUTTON, IDOK,
          {right - 2 * kButtonWidth - 8, buttonsTop, right - kButtonWidth - 8,
           buttonsTop + kButtonHeight},
          w.font);
    child(window, L"BUTTON", w.cancel, WS_TABSTOP | BS_DEFPUSHBUTTON, IDCANCEL,
          {right - kButtonWidth, buttonsTop, right, buttonsTop + kButtonHeight}, w.font);
  } else {
    child(window, L"BUTTON", w.ok, WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK,
          {right - kButtonWidth, buttonsTop, right, buttonsTop + kButtonHeight}, w.font);
  }
  ::ShowWindow(window, SW_SHOWNORMAL);
  ::SetForegroundWindow(window);
  if (w.edit != nullptr) ::SetFocus(w.edit);
  ::SetTimer(window, kTimerId, kTimerMs, nullptr);
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (!::IsDialogMessageW(window, &msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    if (msg.message == WM_CHAR || msg.message == WM_KEYDOWN) ::SecureZeroMemory(&msg, sizeof msg);
  }
  if (w.font != nullptr) ::DeleteObject(w.font);
  return true;
}

PinWindow windowOf(const PinTexts& t, std::string message, bool entry,
                   std::chrono::milliseconds limit) {
  PinWindow w;
  w.title = toWide(t.title);
  w.message = toWide(message);
  wipe(message);
  w.ok = toWide(t.ok);
  w.cancel = toWide(t.cancel);
  w.entry = entry;
  w.deadline = std::chrono::steady_clock::now() + limit;
  return w;
}

// The PIN pad's notice, on a thread of its own; closed at its next tick
// once it goes.
class WindowNotice final : public PinPadNotice {
 public:
  WindowNotice(const PinPrompt& prompt, std::chrono::milliseconds limit) {
    const DeskLanguage language = deskLanguage();
    auto w = std::make_shared<PinWindow>(
        windowOf(pinTexts(language), pinMessage(prompt, language), false, limit));
    w->stop = [this] { return closing_.load(); };
    thread_ = std::thread([w] { runWindow(*w); });
  }
  ~WindowNotice() override {
    closing_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> closing_{false};
  std::thread thread_;
};

}  // namespace

PinAnswer askPin(const PinPrompt& prompt, const GiveUp& giveUp, std::chrono::milliseconds limit) {
  const DeskLanguage language = deskLanguage();
  PinWindow w = windowOf(pinTexts(language), pinMessage(prompt, language), true, limit);
  w.stop = giveUp;
  PinAnswer answer;
  if (!runWindow(w)) {
    answer.reply = PinReply::unavailable;
    return answer;
  }
  if (w.ended == Ended::stopped) {
    answer.reply = PinReply::gone;
  } else if (w.ended == Ended::ok) {
    answer.reply = PinReply::typed;
    answer.pin = std::move(w.pin);
  }
  return answer;
}

std::unique_ptr<PinPadNotice> showPinPadNotice(const PinPrompt& prompt,
                                               std::chrono::milliseconds limit) {
  try {
    return std::make_unique<WindowNotice>(prompt, limit);
  } catch (const std::system_error& e) {
    logLine(unavailableLine(e.what()));
    return nullptr;
  }
}

void tellPinBlocked(std::string_view holder, const GiveUp& giveUp,
                    std::chrono::milliseconds limit) {
  const DeskLanguage language = deskLanguage();
  PinWindow w = windowOf(pinTexts(language), pinBlockedMessage(holder, language), false, limit);
  w.stop = giveUp;
  runWindow(w);
}

}  // namespace ordivex
