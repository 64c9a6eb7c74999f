#include "service_fixture.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include <cstdlib>
#include <filesystem>

namespace ordivex::testing {

std::string configFolderIn(const std::string& home) { return home + "/.config/zentavolta-ordivex"; }

namespace {

// What zenity does before anything else: GTK's gtk_init "will terminate your
// program if it was unable to initialize the windowing system" (GTK 3
// reference), with the warning "cannot open display: <DISPLAY>" and exit
// status 1. Reachable are WAYLAND_DISPLAY's socket in XDG_RUNTIME_DIR, and
// DISPLAY ":<n>[.<screen>]" where an X server listens on
// /tmp/.X11-unix/X<n> or its abstract twin (as /proc/net/unix lists them).
constexpr char kFakeDisplayCheck[] = R"(
reach=no
if [ -n "${WAYLAND_DISPLAY:-}" ] && [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/$WAYLAND_DISPLAY" ]; then reach=yes; fi
case "${DISPLAY:-}" in
  :[0-9]*)
    n=${DISPLAY#:}; n=${n%%.*}
    if grep -qE "(@| )/tmp/\.X11-unix/X$n\$" /proc/net/unix; then reach=yes; fi ;;
esac
if [ $reach = no ]; then
  echo "(zenity:$$): Gtk-WARNING **: 00:00:00.000: cannot open display: ${DISPLAY:-}" >&2
  exit 1
fi
)";

}  // namespace

void writeFakeDialog(const std::string& dir, std::string_view script) {
  const std::string path = dir + "/zenity";
  const std::size_t firstLine = script.find('\n');
  ASSERT_NE(firstLine, std::string_view::npos) << "a script starts with its #! line";
  writeFile(path, std::string(script.substr(0, firstLine + 1)) + kFakeDisplayCheck +
                      std::string(script.substr(firstLine + 1)));
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
}

FakeDisplay::FakeDisplay() {
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(fd_, 0);
  // A number no X server of this machine uses: the bind says.
  for (int tries = 0; fd_ >= 0 && tries < 200; ++tries) {
    const int n = 3000 + static_cast<int>((::getpid() * 7919u + tries * 104729u) % 60000u);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
    std::memcpy(addr.sun_path + 1, name.data(), name.size());  // abstract: a NUL first
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd_, 16) == 0) {
      number_ = n;
      return;
    }
  }
  ADD_FAILURE() << "no display number free for a stand-in display";
}

FakeDisplay::~FakeDisplay() {
  if (fd_ >= 0) ::close(fd_);
}

void ServiceFixture::TearDown() {
  // An empty token would be found at position 0 of any log, so the check needs one that was read.
  if (service_ && !token_.empty()) {
    EXPECT_EQ(service_->stderrText().find(token_), std::string::npos) << "token in the log";
  }
}

void ServiceFixture::startProcess(ProcessOptions options) {
  service_.reset();
  port_ = freePort();
  const auto extra = std::move(options.env);
  options.env = serviceEnv(home_.path(), port_);
  if (const char* tsan = std::getenv("TSAN_OPTIONS")) options.env["TSAN_OPTIONS"] = tsan;
  // The POSIX service's dialog program needs a display it can reach; a wrapped
  // one (the Windows build under Wine) gets none, as before: Wine would take
  // the stand-in display for an X server and wait for it to answer.
  if (wrapperWords().empty()) options.env["DISPLAY"] = display_.name();
  for (const auto& [k, v] : extra) options.env[k] = v;
  service_ = std::make_unique<ServiceProcess>(std::move(options));
  ASSERT_TRUE(service_->waitListening(port_))
      << "the service does not listen on port " << port_ << "\n"
      << service_->stderrText();
}

void ServiceFixture::startService(const std::map<std::string, std::string>& extraEnv) {
  ProcessOptions o;
  o.env = extraEnv;
  startProcess(std::move(o));
}

void ServiceFixture::startPaired(const std::map<std::string, std::string>& extraEnv) {
  // A fatal failure leaves only the function it happens in; the macro ends this one too, before it
  // reads a token that no service wrote.
  ASSERT_NO_FATAL_FAILURE(startService(extraEnv));
  token_ = readFile(tokenPath());
  ASSERT_EQ(token_.size(), 48u) << token_;
}

std::string ServiceFixture::withFakeDialog(std::string_view script) {
  writeFakeDialog(bin_.path(), script);
  return bin_.path() + ":/usr/bin:/bin";
}

std::string ServiceFixture::request(std::string_view method, std::string_view target,
                                    const std::vector<std::string>& headers) const {
  // A header given again in `headers` is sent twice, as nothing here replaces the first one.
  std::vector<std::string> all = {"Origin: " + kTestOrigin, "Authorization: Bearer " + token_};
  all.insert(all.end(), headers.begin(), headers.end());
  return rawRequest(method, target, port_, all);
}

std::optional<HttpReply> ServiceFixture::get(std::string_view target) {
  return roundTrip(port_, request("GET", target));
}

long ServiceFixture::threadCount() const {
  long n = 0;
  std::error_code ec;
  // Linux lists each thread of a process as an entry of its task folder. With the error code, a
  // process that has gone ends the count instead of throwing; a folder that cannot be opened gives
  // 0.
  for (std::filesystem::directory_iterator
           it("/proc/" + std::to_string(service_->pid()) + "/task", ec),
       end;
       !ec && it != end; it.increment(ec)) {
    ++n;
  }
  return n;
}

void ServiceFixture::expectStillSound() const {
  if (!service_) return;
  const std::string text = service_->stderrText();
  // A service built with a sanitizer stops at its first finding.
  EXPECT_EQ(text.find("ThreadSanitizer"), std::string::npos) << text;
  EXPECT_EQ(text.find("AddressSanitizer"), std::string::npos) << text;
  EXPECT_TRUE(service_->running()) << text;
}

}  // namespace ordivex::testing
