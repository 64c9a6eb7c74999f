/*
 * Implements the shared file operations on POSIX calls and turns a failure into text from the
 * errno of the call that failed. Replacing a file sends the bytes through writeAll into a mkstemp
 * file beside the target, then closes it and renames it over the target. Mode and data are thus in
 * place before the name switches. Where cleanup follows a failure, errno is copied first, because
 * the cleanup calls may overwrite it.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/path_join.h"
#include "base/sys_error.h"

namespace ordivex {

Expected<std::string> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(sysErrorText("open", path, errno));
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;  // EISDIR for a directory, EIO, ...
      ::close(fd);
      return fail(sysErrorText("read", path, err));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may take less than it was given: of 10 bytes with n == 4, the last 6 go into the next
    // round.
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {

// The process's file-creation mask. umask() can only be read by setting it,
// so the two calls are kept together under a lock.
mode_t currentUmask() {
  static std::mutex mu;
  const std::lock_guard<std::mutex> lock(mu);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

Expected<void> writeFileAtomically(const std::string& path, std::string_view content, mode_t mode,
                                   OldMode old) {
  struct stat st {};
  if (old == OldMode::keep && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // Only a file we may write is replaced, as writing in place would.
    const int probe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (probe < 0) return fail(sysErrorText("open", path, errno));
    ::close(probe);
    // The mask drops the file-type bits, so 0100640 becomes 0640.
    mode = st.st_mode & 07777;
  } else {
    // fchmod ignores the umask, unlike open, so it is taken off by hand: 0666 under 022 gives
    // 0644.
    mode &= ~currentUmask();
  }
  const std::string dir = parentDir(path);
  // The temporary shares the target's folder because rename cannot cross file systems. mkstemp
  // overwrites the six X in tmp's own buffer.
  std::string tmp = joinPath({dir.empty() ? "." : dir, "." + baseName(path) + "-XXXXXX"});
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return fail(sysErrorText("open", path, errno));
  const auto failWith = [&](const char* op, int err) -> Expected<void> {
    ::unlink(tmp.c_str());
    return fail(sysErrorText(op, path, err));
  };
  // The chain stops at the first failing step, so errno still belongs to that step.
  if (::fchmod(fd, mode) != 0 || !writeAll(fd, content) || ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return failWith("write", err);
  }
  if (::close(fd) != 0) return failWith("close", errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return failWith("rename", errno);
  return {};
}

Expected<void> makeDirs(const std::string& dir, mode_t mode) {
  if (dir.empty() || dir == "/" || dir == ".") return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(sysErrorText("mkdir", dir, ENOTDIR));
  }
  // Parents come first: if just /a exists, /a/b/c makes /a/b and then itself. A parent's error is
  // passed up unchanged and names that parent.
  if (auto parent = makeDirs(parentDir(dir), mode); !parent) return parent;
  if (::mkdir(dir.c_str(), mode) != 0) {
    const int e = errno;
    // Made meanwhile by someone else, or already there: fine if a folder.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(sysErrorText("mkdir", dir, e));
  }
  return {};
}

int openForAppend(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
}

bool renameReplacing(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace ordivex
