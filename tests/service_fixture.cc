/*
 * Starts a service under test on a home and port of its own and keeps what a test needs to talk to
 * it. startPaired builds on startService, which builds on startProcess; request() and get() then
 * use the port_ and token_ these left behind. The closing checks read the service's stderr text
 * and ask whether the process still runs.
 */
#include "service_fixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace ordivex::testing {

std::string configFolderIn(const std::string& home) { return home + "/.config/zentavolta-ordivex"; }

void writeFakeDialog(const std::string& dir, std::string_view script) {
  const std::string path = dir + "/zenity";
  writeFile(path, script);
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
}

void ServiceFixture::TearDown() {
  // An empty token would be found at position 0 of any log, so the check needs one that was read.
  if (service_ && !token_.empty()) {
    EXPECT_EQ(service_->stderrText().find(token_), std::string::npos) << "token in the log";
  }
}

void ServiceFixture::startProcess(ProcessOptions options) {
  // The destructor kills and reaps a service from an earlier start, so that two never run on home_
  // at once.
  service_.reset();
  port_ = freePort();
  // The caller's variables are set aside because options.env is rebuilt from serviceEnv; put back
  // last, they win over it and over TSAN_OPTIONS.
  const auto extra = std::move(options.env);
  options.env = serviceEnv(home_.path(), port_);
  if (const char* tsan = std::getenv("TSAN_OPTIONS")) options.env["TSAN_OPTIONS"] = tsan;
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
