// macOS: the kernel tells the sockets of a process through libproc
// (proc_listpids, proc_pidinfo with PROC_PIDLISTFDS, proc_pidfdinfo with
// PROC_PIDFDSOCKETINFO, the calls lsof makes), and tells them for this
// user's processes only. A socket is this user's when one of this user's
// processes holds it; any other (another user's, or one already closed:
// the two look the same from here) is not, and its user is not named.
// Ports are in network byte order, addresses as IPv4 or IPv6 by insi_vflag.
#include <libproc.h>
#include <netinet/in.h>
#include <sys/proc_info.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <vector>

#include "transport/peer_owner.h"

namespace ordivex {

namespace {

bool sameEnd(const in_sockinfo& in, bool foreign, const SocketEnd& e) {
  const std::uint16_t port = static_cast<std::uint16_t>(foreign ? in.insi_fport : in.insi_lport);
  if (ntohs(port) != e.port) return false;
  if (e.v6) {
    const in6_addr& a = foreign ? in.insi_faddr.ina_6 : in.insi_laddr.ina_6;
    return (in.insi_vflag & INI_IPV6) != 0 && std::memcmp(&a, e.address.data(), 16) == 0;
  }
  const in_addr& a = foreign ? in.insi_faddr.ina_46.i46a_addr4 : in.insi_laddr.ina_46.i46a_addr4;
  return (in.insi_vflag & INI_IPV4) != 0 && std::memcmp(&a, e.address.data(), 4) == 0;
}

// Whether a TCP socket of the process matches.
template <class Match>
bool processHolds(pid_t pid, Match& match, std::vector<proc_fdinfo>& fds) {
  const int size = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0);
  if (size <= 0) return false;
  fds.resize(static_cast<std::size_t>(size) / sizeof(proc_fdinfo) + 16);
  const int listed = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, fds.data(),
                                    static_cast<int>(fds.size() * sizeof(proc_fdinfo)));
  if (listed <= 0) return false;
  const std::size_t n = static_cast<std::size_t>(listed) / sizeof(proc_fdinfo);
  for (std::size_t i = 0; i < n; ++i) {
    if (fds[i].proc_fdtype != PROX_FDTYPE_SOCKET) continue;
    socket_fdinfo info;
    if (::proc_pidfdinfo(pid, fds[i].proc_fd, PROC_PIDFDSOCKETINFO, &info, sizeof info) !=
        static_cast<int>(sizeof info)) {
      continue;
    }
    if (info.psi.soi_kind == SOCKINFO_TCP && match(info.psi.soi_proto.pri_tcp)) return true;
  }
  return false;
}

// Whether a TCP socket of one of this user's processes matches; nothing
// when the processes cannot be listed. The process that held the last
// match is looked at first: mostly the browser's network process.
template <class Match>
std::optional<bool> ownSocket(Match match) {
  thread_local pid_t lastHolder = 0;
  std::vector<proc_fdinfo> fds;
  if (lastHolder > 0 && processHolds(lastHolder, match, fds)) return true;
  const uid_t uid = ::geteuid();
  const int need = ::proc_listpids(PROC_UID_ONLY, uid, nullptr, 0);
  if (need <= 0) return std::nullopt;
  std::vector<pid_t> pids(static_cast<std::size_t>(need) / sizeof(pid_t) + 64);
  const int got = ::proc_listpids(PROC_UID_ONLY, uid, pids.data(),
                                  static_cast<int>(pids.size() * sizeof(pid_t)));
  if (got <= 0) return std::nullopt;
  pids.resize(static_cast<std::size_t>(got) / sizeof(pid_t));
  for (const pid_t pid : pids) {
    if (pid <= 0 || pid == lastHolder) continue;
    if (processHolds(pid, match, fds)) {
      lastHolder = pid;
      return true;
    }
  }
  return false;
}

}  // namespace

SocketOwner peerOwner(const SocketEnd& local, const SocketEnd& remote) {
  const std::optional<bool> found = ownSocket([&](const tcp_sockinfo& tcp) {
    return sameEnd(tcp.tcpsi_ini, false, remote) && sameEnd(tcp.tcpsi_ini, true, local);
  });
  if (!found) return {SocketOwner::Kind::unknown, {}};
  return {*found ? SocketOwner::Kind::self : SocketOwner::Kind::other, {}};
}

SocketOwner listenerOwner(std::uint16_t port) {
  const std::optional<bool> found = ownSocket([port](const tcp_sockinfo& tcp) {
    return tcp.tcpsi_state == TSI_S_LISTEN &&
           ntohs(static_cast<std::uint16_t>(tcp.tcpsi_ini.insi_lport)) == port;
  });
  if (!found) return {SocketOwner::Kind::unknown, {}};
  return {*found ? SocketOwner::Kind::self : SocketOwner::Kind::other, {}};
}

}  // namespace ordivex
