// taskdialog_probe: shows a comctl32 version 6 task dialog with two buttons,
// "Refuser" (the default) and "Autoriser", and a caution icon, then writes
// the button chosen ("Refuser", "Autoriser") or "closed" on standard output.
// Checks that a MinGW program with its manifest gets TaskDialogIndirect, and
// that the dialog shows and takes keys under Wine on a virtual display.
//
//   taskdialog_probe [--close-after SECONDS]
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kRefuse = 100;
constexpr int kAllow = 101;

HRESULT CALLBACK onEvent(HWND window, UINT event, WPARAM wParam, LPARAM, LONG_PTR closeAfterMs) {
  if (event == TDN_TIMER && closeAfterMs > 0 && static_cast<LONG_PTR>(wParam) >= closeAfterMs) {
    SendMessageW(window, TDM_CLICK_BUTTON, IDCANCEL, 0);
  }
  return S_OK;
}

}  // namespace

int main(int argc, char** argv) {
  LONG_PTR closeAfterMs = 0;
  if (argc == 3 && std::strcmp(argv[1], "--close-after") == 0) {
    closeAfterMs = std::atoi(argv[2]) * 1000;
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: taskdialog_probe [--close-after SECONDS]\n");
    return 2;
  }

  const TASKDIALOG_BUTTON buttons[] = {{kRefuse, L"Refuser"}, {kAllow, L"Autoriser"}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.dwFlags = TDF_CALLBACK_TIMER | TDF_ALLOW_DIALOG_CANCELLATION;
  config.pszWindowTitle = L"Ordivex probe";
  config.pszMainIcon = TD_WARNING_ICON;
  config.pszMainInstruction = L"Autoriser ce site \u00e0 lire la carte ?";
  config.pszContent = L"http://localhost:3000";
  config.pButtons = buttons;
  config.cButtons = 2;
  config.nDefaultButton = kRefuse;
  config.pfCallback = onEvent;
  config.lpCallbackData = closeAfterMs;

  int chosen = 0;
  const HRESULT hr = TaskDialogIndirect(&config, &chosen, nullptr, nullptr);
  if (FAILED(hr)) {
    std::printf("TaskDialogIndirect failed: 0x%08lX\n", static_cast<unsigned long>(hr));
    return 1;
  }
  std::printf("%s\n", chosen == kRefuse ? "Refuser" : chosen == kAllow ? "Autoriser" : "closed");
  return 0;
}
