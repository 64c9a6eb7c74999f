// Whether the service answers GET /health on 127.0.0.1:<port>, and whether it
// is this program's version, an older ordivex or another program.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "doctor/check.h"

namespace ordivex::doctor {

// What a GET /health on the port gave.
struct HealthAnswer {
  enum class Kind {
    refused,   // nothing listens
    silent,    // connected, but no whole answer within the limit
    answered,  // the bytes of an answer (possibly not HTTP)
    error,     // another failure; `error` says which
  };
  Kind kind = Kind::refused;
  std::string reply;  // answered: what came, at most 64 KiB
  std::string error;
  std::string owner = {};  // the program listening, when the system tells (portOwner)
};

// Connects to 127.0.0.1:port, sends GET /health with the service's Host and
// reads until the peer closes, all within limit.
HealthAnswer askHealth(std::uint16_t port, std::chrono::milliseconds limit);

// The check's line for what the port answered; `version` is this program's.
CheckResult judgeHealth(std::int64_t port, const HealthAnswer& answer, std::string_view version);

// askHealth then judgeHealth, or a failed line for a port out of range.
CheckResult checkService(std::int64_t port);

}  // namespace ordivex::doctor
