// The service the handler tests start from: port 8788, one allowed origin
// and a 48-byte token. Each test puts its own stand-ins for the card read
// and the approval.
#pragma once

#include <string>

#include "endpoints/service.h"

namespace ordivex {

inline const std::string kTestToken(48, 'a');

inline Service testService() {
  Service s;
  s.settings.listenPort = 8788;
  s.settings.allowedOrigins = {"http://localhost:3000"};
  s.pairingToken = kTestToken;
  return s;
}

}  // namespace ordivex
