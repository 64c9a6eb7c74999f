// Which port of the range 8788 to 8797 is this user's, and who holds the
// others: the service of each user of the computer has its own
// (transport/port_choice.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "doctor/check.h"
#include "transport/peer_owner.h"

namespace ordivex::doctor {

struct PortSurvey {
  std::optional<std::uint16_t> mine;  // the port a program of this user listens on
  // The ports other users' programs listen on, with their holders.
  std::vector<std::pair<std::uint16_t, std::string>> others;
};

// Looks at each port of the range through `owner` (listenerOwner).
PortSurvey surveyPorts(const std::function<SocketOwner(std::uint16_t)>& owner);

// This user's port: the one its program holds, else the one its service
// would take (the remembered one, then the first no other user holds).
std::uint16_t usersPort(const PortSurvey& survey, std::optional<std::int64_t> remembered);

// The check's line: this user's port and the others' holders; failed when
// other users hold every port of the range.
CheckResult judgePorts(const PortSurvey& survey);

// The holder as the line shows it: "uid 1001" with the user's name, when
// the system tells it.
std::string holderName(const std::string& id);

}  // namespace ordivex::doctor
