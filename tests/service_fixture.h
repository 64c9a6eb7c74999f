// The one end-to-end fixture: a service under test with a home of its own,
// a free port, its token, the allowed origin, an optional stand-in dialog
// program, its log and its process.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service_process.h"

namespace ordivex::testing {

// The origin the service under test allows by default.
inline const std::string kTestOrigin = "http://localhost:3000";

// The service's configuration folder in a home.
std::string configFolderIn(const std::string& home);

// Writes `script` as an executable `zenity` into dir: a stand-in for the
// dialog program, found first when dir leads PATH. Before the script it
// does what GTK does first: it ends with "cannot open display" and status 1
// when its display cannot be reached (kFakeDisplayCheck).
void writeFakeDialog(const std::string& dir, std::string_view script);

// A display a stand-in dialog, and doctor, can reach: a listening socket
// where the X server of display :<n> listens on Linux (the abstract socket
// "@/tmp/.X11-unix/X<n>", which Xlib and xcb try first), for a free n.
class FakeDisplay {
 public:
  FakeDisplay();
  ~FakeDisplay();
  FakeDisplay(const FakeDisplay&) = delete;
  FakeDisplay& operator=(const FakeDisplay&) = delete;
  // ":<n>", the DISPLAY value.
  std::string name() const { return ":" + std::to_string(number_); }

 private:
  int fd_ = -1;
  int number_ = 0;
};

// Public, so that tables of cases can reach a test through a reference.
class ServiceFixture : public ::testing::Test {
 public:
  // A test that read the token checks that the log never holds it.
  void TearDown() override;

  // Starts the service with HOME home_, a free port in port_ and the
  // environment of serviceEnv with `options.env` over it (sanitizer
  // settings passed on; DISPLAY display_'s unless options.env names one),
  // and waits until it listens; a service that does not listen is a fatal
  // failure (ASSERT_NO_FATAL_FAILURE).
  void startProcess(ProcessOptions options);
  // startProcess with these variables over the service's environment.
  void startService(const std::map<std::string, std::string>& extraEnv = {});
  // startService, then the token the service made into token_ (48
  // characters, or a fatal failure).
  void startPaired(const std::map<std::string, std::string>& extraEnv = {});

  std::string folder() const { return configFolderIn(home_.path()); }
  std::string tokenPath() const { return folder() + "/token"; }
  std::string originsPath() const { return folder() + "/origins"; }

  // A stand-in dialog running `script` in bin_; the PATH that finds it first.
  std::string withFakeDialog(std::string_view script);

  // A request from the allowed origin with the token, then `headers`.
  std::string request(std::string_view method, std::string_view target,
                      const std::vector<std::string>& headers = {}) const;
  // GET target on a connection of its own, as request() makes it.
  std::optional<HttpReply> get(std::string_view target);

  std::string log() const { return service_ ? service_->stderrText() : std::string(); }
  // The threads of the service's process.
  long threadCount() const;
  // What the end of a test that keeps the service running expects: no
  // sanitizer finding in the log and the service still running.
  void expectStillSound() const;

  TempDir home_, bin_;
  FakeDisplay display_;
  int port_ = 0;
  std::string token_;
  std::unique_ptr<ServiceProcess> service_;
};

}  // namespace ordivex::testing
