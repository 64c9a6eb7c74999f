// What the request handlers share: the settings and the pairing token, both
// fixed before serving begins and only read afterwards.
#pragma once

#include <string>

#include "settings.h"

namespace ordivex {

struct Service {
  Settings settings;
  std::string pairingToken;  // empty in the development mode
};

}  // namespace ordivex
