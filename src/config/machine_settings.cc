/*
 * Compares an origin, byte for byte, with the two development origins.
 */
#include "config/machine_settings.h"

namespace ordivex {

bool isDevelopmentOrigin(std::string_view origin) {
  return origin == "http://localhost:3000" || origin == "http://127.0.0.1:3000";
}

}  // namespace ordivex
