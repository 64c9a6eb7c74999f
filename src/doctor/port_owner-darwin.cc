// The system does not tell cheaply which program listens on a port: the line
// names the program by its answer alone.
#include "doctor/port_owner.h"

namespace ordivex::doctor {

std::string portOwner(std::uint16_t) { return {}; }

std::string portOwnerPid(std::uint16_t) { return {}; }

}  // namespace ordivex::doctor
