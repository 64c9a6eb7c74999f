// POSIX systems (Linux, macOS): getentropy.
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "base/random_bytes.h"
#include "base/sys_error.h"

namespace ordivex {

Expected<void> randomBytes(unsigned char* out, std::size_t size) {
  if (::getentropy(out, size) != 0) return fail(systemReason(errno));
  return {};
}

}  // namespace ordivex
