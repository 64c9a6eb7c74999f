/*
 * Installs and removes the launch agent file behind the two command words. commandWord recognises
 * the word and runCommandWord carries it out through installAutostart or uninstallAutostart. These
 * return an error text or nothing, and must turns a text into the fatal end of the process.
 */
#include "autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "build_config.h"
#include "config_dir.h"
#include "exe_path.h"
#include "file_io.h"
#include "log.h"
#include "path_join.h"
#include "sys_error.h"

namespace ordivex {

namespace {

// Reads only the input, byte by byte, so the ampersand of an entity just written is not escaped
// again. UTF-8 passes through unchanged, as no byte of a multi-byte character equals one of the
// three signs.
std::string escapeXmlText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<std::string> writeFile(const std::string& path, std::string_view content,
                                     mode_t mode) {
  int fd;
  // A signal can interrupt open before it has done anything; only that case is tried again.
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return sysErrorText("open", path, errno);
  // Holds the first failure. After a failed write the descriptor is still closed, but a close
  // error then does not replace the write error.
  std::optional<std::string> err;
  if (!writeAll(fd, content)) err = sysErrorText("write", path, errno);
  // close is not retried on EINTR: the descriptor is gone either way.
  if (::close(fd) != 0 && !err) err = sysErrorText("close", path, errno);
  return err;
}

void printLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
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

int runCommandWord(CommandWord word) {
  switch (word) {
    case CommandWord::install:
      // must does not come back from a failure, so the success line and status 0 below are reached
      // only when the work is done.
      must("installation du démarrage auto", installAutostart());
      printLine("[ordivex] \u2705 démarrage automatique installé (au login).");
      break;
    case CommandWord::uninstall:
      must("retrait du démarrage auto", uninstallAutostart());
      printLine("[ordivex] \u2705 démarrage automatique retiré.");
      break;
  }
  return 0;
}

std::string plistPath() {
  return joinPath({homeDir(), "Library", "LaunchAgents", std::string(kAgentLabel) + ".plist"});
}

std::string plistContent(std::string_view label, std::string_view program) {
  std::string s;
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  s += "<plist version=\"1.0\">\n";
  s += "<dict>\n";
  s += "  <key>Label</key><string>";
  // Written without escaping, so a label must not contain XML's special signs.
  s += label;
  s += "</string>\n";
  s += "  <key>ProgramArguments</key><array><string>";
  // The whole path is one array element, so spaces in it need no quoting.
  s += escapeXmlText(program);
  s += "</string></array>\n";
  s += "  <key>RunAtLoad</key><true/>\n";
  s += "  <key>KeepAlive</key><false/>\n";
  s += "</dict>\n";
  s += "</plist>\n";
  return s;
}

std::optional<std::string> installAutostart() {
  const ExecutablePath exe = executablePath();
  if (exe.error) return exe.error;
  const std::string path = plistPath();
  // The folders come first because O_CREAT makes the file but not its parents.
  if (auto made = makeDirs(parentDir(path), 0755); !made) return made.error().text;
  return writeFile(path, plistContent(kAgentLabel, exe.path), 0644);
}

std::optional<std::string> uninstallAutostart() {
  const std::string path = plistPath();
  // errno is looked at only once unlink has failed. ENOENT counts as done, so uninstalling twice
  // succeeds both times.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return std::nullopt;
  return sysErrorText("remove", path, errno);
}

void must(std::string_view label, const std::optional<std::string>& error) {
  if (!error) return;
  std::string line = "[ordivex] ";
  line += label;
  line += " : ";
  line += *error;
  logFatal(line);
}

}  // namespace ordivex
