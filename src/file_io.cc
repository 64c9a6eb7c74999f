/*
 * Wraps POSIX file calls so that callers see whole results: reads and writes loop over partial
 * transfers and signals, and folders are made from the top down.
 */
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "path_join.h"
#include "sys_error.h"

namespace ordivex {

bool readWholeFile(const std::string& path, std::string& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;  // EISDIR for a directory, EIO, ...
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // A failure midway drops the bytes already read, so a caller never sees a truncated file.
  if (!ok) out.clear();
  return ok;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part: 4 of 10 bytes leaves 6 for the next round.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> makeDirs(const std::string& dir, mode_t mode) {
  // These end the recursion. With only /a there, /a/b/c first makes /a/b, then c.
  if (dir.empty() || dir == "/" || dir == ".") return std::nullopt;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return sysErrorText("mkdir", dir, ENOTDIR);
  }
  if (auto err = makeDirs(parentDir(dir), mode)) return err;
  if (::mkdir(dir.c_str(), mode) != 0) {
    // Kept because the stat below may overwrite errno.
    const int e = errno;
    // Made meanwhile by someone else, or already there: fine if a folder.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
    return sysErrorText("mkdir", dir, e);
  }
  return std::nullopt;
}

}  // namespace ordivex
