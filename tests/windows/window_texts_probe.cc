// Prints the texts of the visible top-level windows whose title begins with
// the first argument, and of all their child windows (a dialog's static texts
// and buttons), one a line in UTF-8: "window: <title>", "topmost: yes|no"
// (whether it stands above the windows that are not), then "<class>: <text>".
// Exits 1 when no such window is found.
//
//   window_texts_probe.exe "ZentaVolta"
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
  return s;
}

std::wstring wide(const char* s) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
  if (!w.empty()) w.pop_back();
  return w;
}

// The window's text, asked of the window itself (it may belong to another
// process).
std::wstring textOf(HWND window) {
  wchar_t buffer[4096] = {};
  DWORD_PTR got = 0;
  ::SendMessageTimeoutW(window, WM_GETTEXT, sizeof buffer / sizeof buffer[0],
                        reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000, &got);
  return std::wstring(buffer, got);
}

BOOL CALLBACK printChild(HWND child, LPARAM) {
  wchar_t cls[256] = {};
  ::GetClassNameW(child, cls, 256);
  std::printf("%s: %s\n", utf8(cls).c_str(), utf8(textOf(child)).c_str());
  return TRUE;
}

struct Search {
  std::wstring prefix;
  int found = 0;
};

BOOL CALLBACK visit(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  if (!::IsWindowVisible(window)) return TRUE;
  const std::wstring title = textOf(window);
  if (title.compare(0, search->prefix.size(), search->prefix) != 0) return TRUE;
  ++search->found;
  std::printf("window: %s\n", utf8(title).c_str());
  const LONG_PTR ex = ::GetWindowLongPtrW(window, GWL_EXSTYLE);
  std::printf("topmost: %s\n", (ex & WS_EX_TOPMOST) != 0 ? "yes" : "no");
  ::EnumChildWindows(window, printChild, 0);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_texts_probe TITLE-PREFIX\n");
    return 2;
  }
  Search search{wide(argv[1])};
  ::EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
  std::fflush(stdout);
  return search.found > 0 ? 0 : 1;
}
