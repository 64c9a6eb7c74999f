// Who owns a socket on the loopback interface: the program at the other end
// of an accepted connection, or the one that listens on a port. The
// loopback interface is shared by every user of the computer; what the
// service serves, it serves to its own user's programs only. One definition
// per system (peer_owner-linux.cc, -darwin.cc, -windows.cc).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ordivex {

struct SocketOwner {
  enum class Kind {
    self,     // this process's user (on Windows: and its session)
    other,    // another user's (or session's); `id` names it when known
    none,     // no such socket: the peer has closed it, nothing listens
    unknown,  // the system would not tell
  };
  Kind kind = Kind::unknown;
  // other: the owner as the system numbers it, "uid 65534" or a Windows
  // security identifier; empty when the system hides it.
  std::string id;
};

// One end of a TCP connection: an address (IPv4 in the first 4 bytes) in
// network byte order, and a port.
struct SocketEnd {
  bool v6 = false;
  std::array<unsigned char, 16> address{};
  std::uint16_t port = 0;
};

// The owner of the socket at the other end of a loopback connection: the
// one whose own address is `remote` and whose peer is `local`, the
// accepted socket's two ends.
SocketOwner peerOwner(const SocketEnd& local, const SocketEnd& remote);

// The owner of the socket listening on 127.0.0.1:port (or on every IPv4
// address at that port).
SocketOwner listenerOwner(std::uint16_t port);

#ifdef _WIN32
// Windows: the owner of a process, by the id the TCP tables give.
SocketOwner processOwner(unsigned long pid);
#endif

}  // namespace ordivex
