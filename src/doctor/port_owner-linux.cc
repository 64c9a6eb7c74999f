// Linux: the listening socket's inode from /proc/net/tcp, then the process
// that holds a descriptor on it (only processes this user may look into).
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/trim.h"
#include "doctor/doctor_texts.h"
#include "doctor/port_owner.h"

namespace ordivex::doctor {

namespace {

// The inode of the socket listening on the port at 127.0.0.1 or 0.0.0.0.
std::string listeningInode(std::uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the header
  char want[16];
  // The table writes ports as four upper-case hexadecimal digits, so 8788 becomes ":2254".
  std::snprintf(want, sizeof want, ":%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    // The inode is the tenth field; those before it must be read to reach it, and a shorter line
    // is skipped.
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >>
          inode)) {
      continue;
    }
    if (state != "0A") continue;  // LISTEN
    if (local != std::string("0100007F") + want && local != std::string("00000000") + want) {
      continue;
    }
    return inode;
  }
  return {};
}

}  // namespace

std::string portOwner(std::uint16_t port) {
  const std::string pid = portOwnerPid(port);
  if (pid.empty()) return {};
  // The process may end between the two steps; the file then does not open and name stays empty.
  std::ifstream comm("/proc/" + pid + "/comm");
  std::string name;
  std::getline(comm, name);
  return portOwnerText(trimSpace(name), pid);
}

std::string portOwnerPid(std::uint16_t port) {
  const std::string inode = listeningInode(port);
  if (inode.empty() || inode == "0") return {};
  const std::string target = "socket:[" + inode + "]";
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return {};
  std::string found;
  while (const dirent* e = ::readdir(proc)) {
    const std::string pid = e->d_name;
    // Only the entries of /proc made of digits alone are processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string fdDir = "/proc/" + pid + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    // Another user's process usually refuses this, so the result can be empty although something
    // listens.
    if (fds == nullptr) continue;
    while (const dirent* f = ::readdir(fds)) {
      char link[64];
      const std::string path = fdDir + "/" + f->d_name;
      const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
      // readlink adds no terminating zero, hence the length n. The whole link text is compared, so
      // inode 123 does not match "socket:[1234]". The entries "." and ".." are no links and drop
      // out here too.
      if (n <= 0 || std::string(link, static_cast<std::size_t>(n)) != target) continue;
      found = pid;
      break;
    }
    ::closedir(fds);
    // Several processes can share one socket; the first one found is reported.
    if (!found.empty()) break;
  }
  ::closedir(proc);
  return found;
}

}  // namespace ordivex::doctor
