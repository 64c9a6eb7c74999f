/*
 * Keeps a second copy of the log in one size-capped file. startLogFile chooses the path and cap,
 * opens the file and registers appendToLogFile with the logger, which then passes it the log
 * lines. Both work on the single LogFile held by logFile(), so the descriptor and byte count carry
 * over from line to line.
 */
#include "app/log_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "base/file_io.h"
#include "base/log.h"
#include "base/path_join.h"
#include "config/settings.h"

namespace ordivex {

namespace {

struct LogFile {
  std::string path;  // empty: no file
  std::uint64_t cap = kLogFileCap;
  int fd = -1;
  std::uint64_t size = 0;
};

LogFile& logFile() {
  static LogFile f;
  return f;
}

bool openFile(LogFile& f) {
  f.fd = openForAppend(f.path);
  if (f.fd < 0) return false;
  struct stat st {};
  // An existing file is continued, so the count starts at its present length.
  f.size = ::fstat(f.fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return true;
}

void closeFile(LogFile& f) {
  if (f.fd >= 0) ::close(f.fd);
  f.fd = -1;
}

// Appends one whole line to the file; called by logLine under its lock.
void appendToLogFile(std::string_view line) {
  LogFile& f = logFile();
  if (f.fd < 0 && !openFile(f)) return;
  // With cap 100 and size 90, a 10-byte line still fits and an 11-byte one rotates first. An empty
  // file takes a line of any length.
  if (f.size > 0 && f.size + line.size() > f.cap) {
    // Closed before the rename, as an open descriptor would follow the file to its new name.
    closeFile(f);
    const std::string old = f.path + ".1";
    (void)renameReplacing(f.path, old);
    if (!openFile(f)) return;
  }
  if (writeAll(f.fd, line)) {
    f.size += line.size();
  } else {
    closeFile(f);  // reopened for the next line
  }
}

}  // namespace

void startLogFile() {
  LogFile& f = logFile();
  const char* test = std::getenv(kTestLogFileVar);
  if (test != nullptr && *test != '\0') {
    f.path = test;
    const std::int64_t cap = envInt(kTestLogFileCapVar, 0);
    if (cap > 0) f.cap = static_cast<std::uint64_t>(cap);
  } else {
    f.path = platformLogFile();
  }
  if (f.path.empty()) return;
  (void)makeDirs(parentDir(f.path), 0700);
  // A failed open may be ignored here: appendToLogFile tries again while fd is negative.
  openFile(f);
  setLogCopy(appendToLogFile);
}

}  // namespace ordivex
