// Windows: the receive time-out is a DWORD of milliseconds, and a read that
// waited it out fails with WSAETIMEDOUT.
#include <winsock2.h>

#include <type_traits>

#include "transport/tcp_socket.h"

namespace ordivex {

static_assert(std::is_same_v<NativeSocket, SOCKET>, "NativeSocket is Winsock's SOCKET");

long receiveWithin(NativeSocket fd, char* out, std::size_t size, long waitMs, long* armedMs) {
  // The wait is the socket's receive time-out, set only when it changes: a
  // connection that keeps its pace costs one call per read.
  if (waitMs < 1) waitMs = 1;  // 0 would mean no time-out at all
  if (*armedMs != waitMs) {
    const DWORD ms = static_cast<DWORD>(waitMs);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) !=
        0) {
      return -1;
    }
    *armedMs = waitMs;
  }
  const int want = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
  for (;;) {
    const int n = ::recv(fd, out, want, 0);
    if (n >= 0) return n;
    const int err = ::WSAGetLastError();
    if (err == WSAETIMEDOUT) return -2;
    if (err != WSAEINTR) return -1;
  }
}

}  // namespace ordivex
