/*
 * Asks who owns each port of the range, then derives this user's port and the check's result from
 * the answers. surveyPorts fills the survey once; usersPort and judgePorts only read it, so both
 * rest on the same picture.
 */
#include "doctor/port_check.h"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include "doctor/doctor_texts.h"
#include "transport/port_choice.h"

namespace ordivex::doctor {

PortSurvey surveyPorts(const std::function<SocketOwner(std::uint16_t)>& owner) {
  PortSurvey survey;
  for (std::uint16_t p = kFirstPort; p <= kLastPort; ++p) {
    const SocketOwner o = owner(p);
    // The lowest port wins when this user's programs hold several; the later ones are recorded
    // nowhere.
    if (o.kind == SocketOwner::Kind::self && !survey.mine) survey.mine = p;
    if (o.kind == SocketOwner::Kind::other) survey.others.emplace_back(p, o.id);
  }
  return survey;
}

std::uint16_t usersPort(const PortSurvey& survey, std::optional<std::int64_t> remembered) {
  if (survey.mine) return *survey.mine;
  return choosePort(remembered,
                    [&survey](std::uint16_t p) {
                      // Reached only when this user holds no port, so a port missing from others
                      // gets the default state.
                      for (const auto& [port, holder] : survey.others) {
                        if (port == p) return PortState{PortState::Kind::others, holder};
                      }
                      return PortState{};
                    })
      .port;
}

std::string holderName(const std::string& id) {
  if (id.empty()) return "?";
#ifndef _WIN32
  if (id.rfind("uid ", 0) == 0) {
    char* end = nullptr;
    const unsigned long uid = std::strtoul(id.c_str() + 4, &end, 10);
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (end != nullptr && *end == '\0' &&
        ::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer, sizeof buffer, &found) == 0 &&
        found != nullptr) {
      return id + " (" + found->pw_name + ")";
    }
  }
#endif
  return id;
}

CheckResult judgePorts(const PortSurvey& survey) {
  std::string others;
  for (const auto& [port, holder] : survey.others) {
    if (!others.empty()) others += " ; ";
    others += std::to_string(port) + " : " + holderName(holder);
  }
  const std::string mine = survey.mine ? std::to_string(*survey.mine) : std::string();
  const std::string line = portsLine(mine, others);
  // Both ends belong to the range, hence the 1: 8797 - 8788 + 1 = 10 ports.
  if (survey.others.size() == kLastPort - kFirstPort + 1u) {
    return failed(std::string(kPortsTitle), line, std::string(kAllPortsTakenAdvice));
  }
  return passed(std::string(kPortsTitle), line);
}

}  // namespace ordivex::doctor
