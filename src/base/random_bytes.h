// Bytes from the system's cryptographic random source.
#pragma once

#include <cstddef>

#include "base/expected.h"

namespace ordivex {

// Fills out with size random bytes (at most 256), or fails with the system's
// reason. One definition per system family.
Expected<void> randomBytes(unsigned char* out, std::size_t size);

}  // namespace ordivex
