// Linux: pcscd.socket (socket activation of pcscd, through systemctl when the
// system has it), zenity and the display the service's dialog uses, connected to.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

#include "autostart/tool.h"
#include "base/sys_error.h"
#include "base/trim.h"
#include "dialog/session_display.h"
#include "doctor/card_check.h"
#include "doctor/doctor_texts.h"
#include "doctor/port_owner.h"
#include "doctor/system_check.h"

namespace ordivex::doctor {

std::string pcscAdvice() { return std::string(kPcscAdviceLinux); }

CheckResults checkPcscStart() {
  // Without systemctl the state cannot be asked, which is a skip and not a failure.
  if (!onPath("systemctl")) {
    return {skipped("pcscd-socket", std::string(kPcscSocketUnchecked), std::string(kNoSystemctl))};
  }
  const Expected<ToolAnswer> a = runTool({"systemctl", "is-enabled", "pcscd.socket"}, kProbeLimit);
  if (!a) return {failed("pcscd-socket", pcscSocketUncheckedLine(a.error().text), pcscAdvice())};
  const std::string_view said = trimSpace(a->output);
  // Keeps the first line only; without a line feed, find gives npos and the whole text is kept.
  const std::string state(said.substr(0, said.find('\n')));
  // The status alone is not enough: systemctl also exits with 0 for states such as "static".
  if (a->status == 0 && state == "enabled") {
    return {passed("pcscd-socket", std::string(kPcscSocketEnabled))};
  }
  return {failed("pcscd-socket",
                 pcscSocketDisabledLine(state.empty() ? kNoAnswer : std::string_view(state)),
                 std::string(kEnablePcscSocketAdvice))};
}

namespace {

// Where the display that the service's dialog uses was found.
enum class DisplaySource { service, userManager, terminal };

// The service's environment: /proc/<pid>/environ of the process on the
// port, when it is this user's.
std::optional<std::vector<std::string>> serviceEnvironment(long long port) {
  if (port <= 0 || port > 65535) return std::nullopt;
  const std::string pid = portOwnerPid(static_cast<std::uint16_t>(port));
  if (pid.empty()) return std::nullopt;
  std::ifstream in("/proc/" + pid + "/environ", std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::string> out;
  for (std::string e; std::getline(in, e, '\0');) out.push_back(e);
  return out;
}

bool hasVariable(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& e : env) {
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=') {
      return true;
    }
  }
  return false;
}

// A stream socket connected within the limit, or why not.
Expected<void> connectWithin(int family, const sockaddr* addr, socklen_t len,
                             std::chrono::milliseconds limit) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(systemReason(errno));
  int err = 0;
  if (::connect(fd, addr, len) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      const int r = ::poll(&p, 1, static_cast<int>(limit.count()));
      socklen_t errLen = sizeof err;
      if (r == 0) {
        err = ETIMEDOUT;
      } else if (r < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0) {
        err = errno;
      }
    }
  }
  ::close(fd);
  if (err != 0) return fail(systemReason(err));
  return {};
}

Expected<void> connectUnix(const std::string& path, bool abstract,
                           std::chrono::milliseconds limit) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::size_t skip = abstract ? 1 : 0;
  if (path.size() + skip >= sizeof addr.sun_path) return fail(systemReason(ENAMETOOLONG));
  std::memcpy(addr.sun_path + skip, path.data(), path.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + skip + path.size() +
                                          (abstract ? 0 : 1));
  return connectWithin(AF_UNIX, reinterpret_cast<const sockaddr*>(&addr), len, limit);
}

// A connection to the display, as a program of the session makes it:
// Wayland's socket (WAYLAND_DISPLAY, in XDG_RUNTIME_DIR unless absolute);
// for X, ":<n>[.<s>]" (or "unix:<n>") the server's local socket, abstract
// first as xcb tries it, then /tmp/.X11-unix/X<n>, and "<host>:<n>" TCP
// port 6000 + n of a numeric address or localhost.
Expected<void> connectDisplay(const DisplayVariables& vars, const std::vector<std::string>& env,
                              std::chrono::milliseconds limit) {
  if (const auto w = vars.find("WAYLAND_DISPLAY"); w != vars.end() && !w->second.empty()) {
    std::string path = w->second;
    if (path[0] != '/') {
      std::string runtime;
      for (const auto& e : env) {
        if (e.rfind("XDG_RUNTIME_DIR=", 0) == 0) runtime = e.substr(16);
      }
      path = runtime + "/" + path;
    }
    return connectUnix(path, false, limit);
  }
  const std::string display = vars.count("DISPLAY") ? vars.at("DISPLAY") : std::string();
  const std::size_t colon = display.rfind(':');
  if (colon == std::string::npos) return fail(std::string(kDisplayNameUnknown));
  const std::string host = display.substr(0, colon);
  std::string number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos ||
      number.size() > 5) {
    return fail(std::string(kDisplayNameUnknown));
  }
  if (host.empty() || host == "unix") {
    const std::string path = "/tmp/.X11-unix/X" + number;
    if (connectUnix(path, true, limit)) return {};
    return connectUnix(path, false, limit);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = host == "localhost" ? 0 : AI_NUMERICHOST;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(6000 + std::stoi(number));
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
    return fail(std::string(kDisplayNameUnknown));
  }
  Expected<void> r = connectWithin(found->ai_family, found->ai_addr, found->ai_addrlen, limit);
  ::freeaddrinfo(found);
  return r;
}

}  // namespace

CheckResults checkDialogProgram(long long port) {
  CheckResults out;
  if (onPath("zenity")) {
    out.push_back(passed("dialog", std::string(kZenityPresent)));
  } else {
    out.push_back(failed("dialog", std::string(kZenityMissing), std::string(kInstallZenityAdvice)));
  }
  // The display the service's dialog will use: the user manager's now when
  // the manager started the service (or, with no service running, when a
  // manager answers: it starts the service), else the service's own; with
  // neither, this terminal's.
  DisplaySource source = DisplaySource::terminal;
  std::vector<std::string> env = ownEnvironment();
  DisplayVariables vars = displayVariablesOf(env);
  const auto service = serviceEnvironment(port);
  if (service && !hasVariable(*service, "MANAGERPID")) {
    source = DisplaySource::service;
    env = *service;
    vars = displayVariablesOf(env);
  } else if (const auto manager = userManagerDisplay(kProbeLimit); manager) {
    source = DisplaySource::userManager;
    if (service) env = *service;
    vars = *manager;
  }
  const std::string_view where = source == DisplaySource::service       ? kDisplayOfService
                                 : source == DisplaySource::userManager ? kDisplayOfUserManager
                                                                        : kDisplayOfTerminal;
  const auto named = [&](std::string_view name) {
    const auto it = vars.find(std::string(name));
    return it != vars.end() && !it->second.empty() ? it->second : std::string();
  };
  const std::string wayland = named("WAYLAND_DISPLAY");
  const std::string x = named("DISPLAY");
  if (wayland.empty() && x.empty()) {
    out.push_back(failed("display", noDisplayLine(where), std::string(kGraphicalSessionAdvice)));
    return out;
  }
  const std::string shown = wayland.empty() ? "DISPLAY=" + x : "WAYLAND_DISPLAY=" + wayland;
  if (const Expected<void> c = connectDisplay(vars, env, kProbeLimit); !c) {
    out.push_back(failed("display", displayUnreachableLine(where, shown, c.error().text),
                         std::string(kGraphicalSessionAdvice)));
    return out;
  }
  out.push_back(passed("display", displayReachableLine(where, shown)));
  return out;
}

}  // namespace ordivex::doctor
