// The program that listens on a loopback port, named for the line that says
// another program holds the service's port.
#pragma once

#include <cstdint>
#include <string>

namespace ordivex::doctor {

// "<name> (pid <pid>)" of the process listening on 127.0.0.1:port (or on
// every address), when the system tells; else the empty text. One definition
// per platform (port_owner-<platform>.cc).
std::string portOwner(std::uint16_t port);

// The process id of that process, or the empty text.
std::string portOwnerPid(std::uint16_t port);

}  // namespace ordivex::doctor
