#include "autostart/autostart.h"

#include <cstdio>

#include "autostart/autostart_texts.h"
#include "autostart/cert_trust.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/path_join.h"
#include "config/config_folder.h"
#include "config/config_path.h"
#include "config/loopback_cert.h"

namespace ordivex {

namespace {

void printLine(std::string_view line) {
  // Written by length, since a string_view need not end in a null byte. The flush below shows the
  // line before the certificate step starts, even when standard output is a pipe.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The certificate the service would make at its first start, made now with
// the same code and checks; what it warns of is logged.
void makeCertificate() {
  // The folders above it as install makes those of the start file (0755,
  // less the umask); the configuration folder itself is 0700.
  const std::string dir = configDir();
  if (!makeDirs(parentDir(dir), 0755)) return;
  Warnings warnings;
  const ConfigFolder folder(dir, warnings);
  loadOrCreateLoopbackCert(folder, warnings);
  for (const auto& w : warnings) logLine(w);
}

}  // namespace

std::optional<CommandWord> commandWord(std::string_view firstArg) {
  if (firstArg == "install" || firstArg == "-install" || firstArg == "--install") {
    return CommandWord::install;
  }
  if (firstArg == "uninstall" || firstArg == "-uninstall" || firstArg == "--uninstall") {
    return CommandWord::uninstall;
  }
  return std::nullopt;
}

bool allUsersWord(std::string_view secondArg) { return secondArg == kAllUsersWord; }

int runCommandWord(CommandWord word, bool allUsers) {
  if (allUsers) {
    const bool install = word == CommandWord::install;
    printLine(must(install ? kInstallLabel : kUninstallLabel,
                   install ? installAutostartForAllUsers() : uninstallAutostartForAllUsers()));
    return 0;
  }
  Expected<std::string> trust = std::string();
  switch (word) {
    case CommandWord::install: {
      makeCertificate();
      trust = trustCertificate();
      const Installed installed = must(kInstallLabel, installAutostart());
      if (!installed.session) {
        logLine(installed.line);
        return 1;
      }
      printLine(installed.line);
      break;
    }
    case CommandWord::uninstall:
      printLine(must(kUninstallLabel, uninstallAutostart()) ? kUninstalledLine
                                                            : kNothingUninstalledLine);
      trust = untrustCertificate();
      break;
  }
  // The start at login stands whatever happens to the certificate; a
  // failure there is said, and ends with status 1.
  if (!trust) {
    logLine(labelledFailureLine(word == CommandWord::install ? kTrustLabel : kUntrustLabel,
                                trust.error().text));
    return 1;
  }
  if (!trust->empty()) printLine(*trust);
  return 0;
}

void mustFailed(std::string_view label, const Error& error) {
  logFatal(labelledFailureLine(label, error.text));
}

void must(std::string_view label, const Expected<void>& result) {
  if (!result) mustFailed(label, result.error());
}

}  // namespace ordivex
