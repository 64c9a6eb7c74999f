// The service the handler tests start from: port 8788, one allowed origin
// and a 48-byte token. Each test puts its own stand-ins for the card read
// and the approval; until it does, a card read fails and the approval
// refuses.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "endpoints/service.h"

namespace ordivex {

inline const std::string kTestToken(48, 'a');

inline Service testService() {
  Service s;
  s.settings.listenPort = 8788;
  s.settings.allowedOrigins = {"http://localhost:3000"};
  s.pairingToken = kTestToken;
  s.cardRead = [](std::chrono::milliseconds) -> CardResult<EidData> {
    return cardFailure(kErrorNoPcsc, "no card read in this test");
  };
  s.cardFiles = [](EidFileSet, std::chrono::milliseconds) -> CardResult<EidFiles> {
    return cardFailure(kErrorNoPcsc, "no card read in this test");
  };
  s.approve = [](std::string_view, const GiveUp&) { return false; };
  return s;
}

}  // namespace ordivex
