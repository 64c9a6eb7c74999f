/*
 * Reads a file in blocks of up to 4096 bytes until end of file, handing back either the whole
 * content or an empty string.
 */
#include "read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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
      // A signal interrupted the call before any byte was read, so trying again loses nothing.
      if (errno == EINTR) continue;
      ok = false;  // EISDIR for a directory, EIO, ...
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Drops the blocks read before the error.
  if (!ok) out.clear();
  return ok;
}

}  // namespace ordivex
