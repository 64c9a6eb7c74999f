// Windows: the owning process of a TCP socket from the system's TCP tables
// (GetExtendedTcpTable with TCP_TABLE_OWNER_PID_CONNECTIONS or _LISTENER:
// a row per socket, its addresses and ports in network byte order, the port
// in the low 16 bits, and the owning process's id), then that process's
// access token: its user (GetTokenInformation, TokenUser) must be this
// process's user and its session (ProcessIdToSessionId) this process's
// session, so that the same user signed in twice on a terminal server has a
// service per session too. A process this process may not open (another
// user's, as a process's default DACL grants its own user and the system
// alone) is another user's, named by its process id.
//
// The owning process id 0 is the System Idle Process, which holds a
// connection that its program has closed (TIME_WAIT): the peer is gone.
// Under Wine, where the tests run it, every Windows program is one user's
// and a Linux program is one Wine cannot name (its row has the id 0, or is
// missing while connections churn): every peer is served there, as the
// tests' clients are Linux programs (see peerOwner).
// winsock2.h before windows.h, and iphlpapi.h after both.
#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>
#include <sddl.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/win_text.h"
#include "transport/peer_owner.h"

namespace ordivex {

namespace {

struct Self {
  std::vector<unsigned char> sid;  // TOKEN_USER's SID
  DWORD session = 0;
};

// The user and session of a process's token; false when it cannot be read.
bool userAndSession(HANDLE process, DWORD pid, Self& out) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const bool read =
      size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) != 0;
  ::CloseHandle(token);
  if (!read) return false;
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
  out.sid.assign(static_cast<unsigned char*>(sid),
                 static_cast<unsigned char*>(sid) + ::GetLengthSid(sid));
  return ::ProcessIdToSessionId(pid, &out.session) != 0;
}

const Self* self() {
  static const Self* const s = [] {
    static Self me;
    return userAndSession(::GetCurrentProcess(), ::GetCurrentProcessId(), me) ? &me : nullptr;
  }();
  return s;
}

bool underWine() {
  static const bool wine = [] {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

std::string sidText(const std::vector<unsigned char>& sid) {
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(const_cast<unsigned char*>(sid.data()), &text)) return {};
  std::string out = toUtf8(text);
  ::LocalFree(text);
  return out;
}

}  // namespace

SocketOwner processOwner(unsigned long pid) {
  if (pid == 0) {
    return underWine() ? SocketOwner{SocketOwner::Kind::self, {}}
                       : SocketOwner{SocketOwner::Kind::none, {}};
  }
  const Self* me = self();
  if (me == nullptr) return {SocketOwner::Kind::unknown, {}};
  if (pid == ::GetCurrentProcessId()) return {SocketOwner::Kind::self, {}};
  const std::string byPid = "pid " + std::to_string(pid);
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return {SocketOwner::Kind::other, byPid};
  Self them;
  const bool read = userAndSession(process, pid, them);
  ::CloseHandle(process);
  if (!read) return {SocketOwner::Kind::other, byPid};
  if (them.sid == me->sid && them.session == me->session) return {SocketOwner::Kind::self, {}};
  const std::string sid = sidText(them.sid);
  return {SocketOwner::Kind::other,
          (sid.empty() ? byPid : sid) + " (session " + std::to_string(them.session) + ")"};
}

namespace {

// The table of the family and class, fetched whole: it may grow between
// the call that says its size and the one that reads it, by many rows when
// connections come and go fast, so each retry asks for twice the room.
std::vector<unsigned char> tcpTable(ULONG family, TCP_TABLE_CLASS table) {
  std::vector<unsigned char> buffer(256 * sizeof(MIB_TCP6ROW_OWNER_PID));
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD rc = ::GetExtendedTcpTable(buffer.data(), &size, FALSE, family, table, 0);
    if (rc == NO_ERROR) return buffer;
    if (rc != ERROR_INSUFFICIENT_BUFFER) break;
    buffer.assign(std::max<std::size_t>(size, buffer.size()) * 2, 0);
  }
  return {};
}

SocketOwner peerInTables(const SocketEnd& local, const SocketEnd& remote);

DWORD portOf(DWORD field) { return ::ntohs(static_cast<u_short>(field & 0xFFFF)); }

}  // namespace

SocketOwner peerOwner(const SocketEnd& local, const SocketEnd& remote) {
  // Under Wine all Windows programs are one user's, and a Linux peer is one
  // Wine cannot name (no row, a row with the id 0, another process's id, a
  // table it fails to give under a fast churn of connections): every peer is
  // served there, without the lookup. Wine makes its table by walking every
  // process's descriptors, which takes seconds a connection on a busy
  // machine; the listener's lookup (listenerOwner) still goes through it.
  if (underWine()) return {SocketOwner::Kind::self, {}};
  return peerInTables(local, remote);
}

namespace {

SocketOwner peerInTables(const SocketEnd& local, const SocketEnd& remote) {
  if (!remote.v6) {
    const std::vector<unsigned char> t = tcpTable(AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS);
    if (t.empty()) return {SocketOwner::Kind::unknown, {}};
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(t.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = table->table[i];
      if (portOf(row.dwLocalPort) == remote.port && portOf(row.dwRemotePort) == local.port &&
          std::memcmp(&row.dwLocalAddr, remote.address.data(), 4) == 0 &&
          std::memcmp(&row.dwRemoteAddr, local.address.data(), 4) == 0) {
        return processOwner(row.dwOwningPid);
      }
    }
    return {SocketOwner::Kind::none, {}};
  }
  const std::vector<unsigned char> t = tcpTable(AF_INET6, TCP_TABLE_OWNER_PID_CONNECTIONS);
  if (t.empty()) return {SocketOwner::Kind::unknown, {}};
  const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(t.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
    if (portOf(row.dwLocalPort) == remote.port && portOf(row.dwRemotePort) == local.port &&
        std::memcmp(row.ucLocalAddr, remote.address.data(), 16) == 0 &&
        std::memcmp(row.ucRemoteAddr, local.address.data(), 16) == 0) {
      return processOwner(row.dwOwningPid);
    }
  }
  return {SocketOwner::Kind::none, {}};
}

}  // namespace

SocketOwner listenerOwner(std::uint16_t port) {
  const std::vector<unsigned char> t = tcpTable(AF_INET, TCP_TABLE_OWNER_PID_LISTENER);
  if (t.empty()) return {SocketOwner::Kind::unknown, {}};
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(t.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    const DWORD address = ::ntohl(row.dwLocalAddr);
    if (portOf(row.dwLocalPort) == port && (address == INADDR_LOOPBACK || address == INADDR_ANY)) {
      return processOwner(row.dwOwningPid);
    }
  }
  return {SocketOwner::Kind::none, {}};
}

}  // namespace ordivex
