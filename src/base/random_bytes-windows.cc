// Windows: the system's preferred random number generator.
#include <windows.h>
// After windows.h:
#include <bcrypt.h>

#include "base/random_bytes.h"
#include "base/win_text.h"

namespace ordivex {

Expected<void> randomBytes(unsigned char* out, std::size_t size) {
  const NTSTATUS status =
      ::BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0) return fail("BCryptGenRandom: status " + std::to_string(status));
  return {};
}

}  // namespace ordivex
