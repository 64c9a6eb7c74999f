// Linux: the kernel's socket table. A connection's peer is looked up by its
// four addresses through sock_diag (NETLINK_SOCK_DIAG, an exact lookup: one
// socket, no table walk), else in /proc/net/tcp{,6}; a listener in
// /proc/net/tcp{,6}. Both give the uid of the user whose program made the
// socket, and its inode: 0 once no program holds the socket (closed, or
// waiting out TIME_WAIT in the kernel alone).
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "transport/peer_owner.h"

namespace ordivex {

namespace {

SocketOwner ownedBy(unsigned long uid, unsigned long inode) {
  if (inode == 0) return {SocketOwner::Kind::none, {}};
  if (uid == static_cast<unsigned long>(::geteuid())) return {SocketOwner::Kind::self, {}};
  return {SocketOwner::Kind::other, "uid " + std::to_string(uid)};
}

// The address as /proc/net/tcp{,6} writes it: the bytes of the address in
// 32-bit words of the host's order, each as %08X, then ":" and the port as
// %04X.
std::string procText(const SocketEnd& e) {
  std::string out;
  char word[9];
  const auto put = [&](const unsigned char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 4) {
      std::uint32_t w;
      std::memcpy(&w, bytes + i, 4);
      std::snprintf(word, sizeof word, "%08X", w);
      out += word;
    }
  };
  put(e.address.data(), e.v6 ? 16 : 4);
  char port[6];
  std::snprintf(port, sizeof port, "%04X", e.port);
  return out + ":" + port;
}

// One row of /proc/net/tcp{,6}.
struct ProcRow {
  std::string local, remote, state;
  unsigned long uid = 0, inode = 0;
};

// Calls `take` on each row of the file until it returns true; false when
// the file cannot be read.
template <class Take>
bool eachRow(const char* path, Take take) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, queues, timer, retr, timeout;
    ProcRow row;
    if (!(fields >> slot >> row.local >> row.remote >> row.state >> queues >> timer >> retr >>
          row.uid >> timeout >> row.inode)) {
      continue;
    }
    if (take(row)) break;
  }
  return true;
}

// The peer through /proc/net/tcp{,6}: the row whose own address is the
// peer's and whose peer is ours.
SocketOwner peerFromProc(const SocketEnd& local, const SocketEnd& remote) {
  const std::string own = procText(remote);
  const std::string peer = procText(local);
  std::optional<SocketOwner> found;
  const bool read = eachRow(remote.v6 ? "/proc/net/tcp6" : "/proc/net/tcp", [&](const ProcRow& r) {
    if (r.local != own || r.remote != peer) return false;
    found = ownedBy(r.uid, r.inode);
    return true;
  });
  if (found) return *found;
  return {read ? SocketOwner::Kind::none : SocketOwner::Kind::unknown, {}};
}

// The netlink socket of this thread, opened on first use; -1 when the
// system has none to give.
int diagSocket() {
  thread_local const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  return fd;
}

void putAddress(__be32* to, const SocketEnd& e) {
  std::memcpy(to, e.address.data(), e.v6 ? 16 : 4);
}

// The peer through sock_diag; nothing when sock_diag cannot answer.
std::optional<SocketOwner> peerFromDiag(const SocketEnd& local, const SocketEnd& remote) {
  const int fd = diagSocket();
  if (fd < 0) return std::nullopt;
  thread_local std::uint32_t sequence = 0;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = ++sequence;
  inet_diag_req_v2& q = message.request;
  q.sdiag_family = remote.v6 ? AF_INET6 : AF_INET;
  q.sdiag_protocol = IPPROTO_TCP;
  q.idiag_states = ~0u;
  // The socket sought: its own end is the peer's, its far end ours.
  q.id.idiag_sport = htons(remote.port);
  q.id.idiag_dport = htons(local.port);
  putAddress(q.id.idiag_src, remote);
  putAddress(q.id.idiag_dst, local);
  q.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  q.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
    return std::nullopt;
  }
  // The kernel answers a lookup of one socket before sendto returns.
  alignas(nlmsghdr) char buffer[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    // The messages one after another, each whole and aligned (NLMSG_OK and
    // NLMSG_NEXT, written out without their mixed signs).
    const std::size_t got = static_cast<std::size_t>(n);
    for (std::size_t at = 0; at + sizeof(nlmsghdr) <= got;) {
      const auto* h = reinterpret_cast<const nlmsghdr*>(buffer + at);
      if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > got - at) break;
      at += NLMSG_ALIGN(h->nlmsg_len);
      if (h->nlmsg_seq != message.header.nlmsg_seq) continue;  // an answer given up on
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        if (e->error == -ENOENT) return SocketOwner{SocketOwner::Kind::none, {}};
        return std::nullopt;
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      if (m->id.idiag_sport != q.id.idiag_sport || m->id.idiag_dport != q.id.idiag_dport ||
          m->idiag_state == TCP_LISTEN) {
        return std::nullopt;
      }
      return ownedBy(m->idiag_uid, m->idiag_inode);
    }
  }
}

}  // namespace

SocketOwner peerOwner(const SocketEnd& local, const SocketEnd& remote) {
  if (auto owner = peerFromDiag(local, remote)) return *owner;
  return peerFromProc(local, remote);
}

SocketOwner listenerOwner(std::uint16_t port) {
  char tail[6];
  std::snprintf(tail, sizeof tail, "%04X", port);
  const std::string loopback = std::string("0100007F:") + tail;
  const std::string any4 = std::string("00000000:") + tail;
  const std::string any6 = std::string(32, '0') + ":" + tail;
  std::optional<SocketOwner> found;
  const auto take = [&](const ProcRow& r) {
    if (r.state != "0A") return false;  // LISTEN
    if (r.local != loopback && r.local != any4 && r.local != any6) return false;
    // A listening socket is always held by a program: its inode is there.
    found = ownedBy(r.uid, r.inode == 0 ? 1 : r.inode);
    return true;
  };
  const bool read4 = eachRow("/proc/net/tcp", take);
  if (!found) eachRow("/proc/net/tcp6", take);
  if (found) return *found;
  return {read4 ? SocketOwner::Kind::none : SocketOwner::Kind::unknown, {}};
}

}  // namespace ordivex
