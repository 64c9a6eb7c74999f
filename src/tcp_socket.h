// The two socket calls of the listener that differ between systems.
#pragma once

namespace ordivex {

// A TCP/IPv4 socket that programs started by the service do not inherit;
// -1 with errno set on failure.
int openTcpSocket();

// Accepts a connection that programs started by the service do not inherit
// and whose writes to a closed peer never raise SIGPIPE; -1 with errno set.
int acceptConnection(int listenFd);

// The system call behind acceptConnection, as error texts name it.
extern const char kAcceptCallName[];

}  // namespace ordivex
