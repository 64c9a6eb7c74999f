/*
 * Opens the configuration folder once, judges its owner and mode, and reads files relative to that
 * open descriptor. The constructor settles fd_, openError_ and trusted_; read and found then
 * consult them without changing them. A failed open is not reported as a warning but decides how
 * later reads are refused.
 */
#include "config/config_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/path_join.h"
#include "config/config_texts.h"

namespace ordivex {

namespace {

Unexpected<FileRefusal> refuse(FileRefusal::Kind kind, std::string reason = {}) {
  return {FileRefusal{kind, std::move(reason)}};
}

// The effective user, since that is the identity the system checks for file access and gives to
// files the process creates.
uid_t ownerId(Owner owner) { return owner == Owner::root ? 0 : ::geteuid(); }

std::string_view notOwnedReason(Owner owner) {
  return owner == Owner::root ? warning::kNotRoots : warning::kOwnedByOther;
}

}  // namespace

ConfigFolder::ConfigFolder(std::string path, Warnings& warnings, Repair repair, Owner owner)
    : path_(std::move(path)), repair_(repair), owner_(owner) {
  // An empty path means the current directory; path_ itself stays empty.
  const std::string opened = path_.empty() ? "." : path_;
  fd_ = ::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) {
    openError_ = errno;
    return;
  }

  struct stat st {};
  if (::fstat(fd_, &st) != 0) return;
  if (st.st_uid != ownerId(owner_)) {
    trusted_ = false;
    warnings.push_back(warning::folderUntrusted(path_, notOwnedReason(owner_)));
    return;
  }
  // 022 is the write bits of group and others: 0755 passes, 0775 is set to 0700. With Repair::none
  // the test stops before fchmod, so nothing on disk changes.
  if ((st.st_mode & 022) != 0) {
    if (repair_ == Repair::none || ::fchmod(fd_, 0700) != 0) {
      trusted_ = false;
      warnings.push_back(warning::folderUntrusted(path_, warning::kWritableByOthers));
      return;
    }
    warnings.push_back(warning::modeRepaired(path_, st.st_mode, 0700));
  }
}

// A path that exists but is no folder fails with ENOTDIR, which counts as found.
bool ConfigFolder::found() const { return fd_ >= 0 || openError_ != ENOENT; }

ConfigFolder::~ConfigFolder() {
  if (fd_ >= 0) ::close(fd_);
}

Expected<std::string, FileRefusal> ConfigFolder::read(std::string_view name, std::size_t cap,
                                                      mode_t forbidden, Warnings& warnings,
                                                      TooOpen tooOpen) const {
  using Kind = FileRefusal::Kind;
  // A folder that cannot be opened: its files are missing or unreadable, and
  // storing a token fails as it would.
  if (fd_ < 0) return refuse(openError_ == ENOENT ? Kind::missing : Kind::unreadable);
  const std::string file(name);
  const std::string path = joinPath({path_, file});
  // Nothing is opened here. The lookup lets an absent file still count as missing, so callers can
  // tell it from one that is present but not used.
  if (!trusted_) {
    struct stat st {};
    if (::fstatat(fd_, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
      return refuse(Kind::missing);
    }
    return refuse(Kind::untrusted, std::string(warning::kFolderUntrusted));
  }
  // Opening relative to fd_ keeps to the folder that was checked, even if its path is renamed or
  // replaced meanwhile. O_NONBLOCK keeps a FIFO from stalling the open before the regular file
  // test.
  const int fd =
      ::openat(fd_, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return refuse(Kind::missing);
    if (errno == ELOOP) return refuse(Kind::refused, std::string(warning::kSymlink));
    return refuse(Kind::unreadable);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Asked of the descriptor, not the name, so owner, mode and size belong to the very file that is
  // read.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(Kind::unreadable);
  if (!S_ISREG(st.st_mode)) return refuse(Kind::refused, std::string(warning::kNotRegular));
  if (st.st_uid != ownerId(owner_)) {
    return refuse(Kind::untrusted, std::string(notOwnedReason(owner_)));
  }
  if ((st.st_mode & forbidden) != 0) {
    if (tooOpen == TooOpen::refuse) {
      return refuse(Kind::untrusted, std::string(warning::kOpenToOthers));
    }
    // Takes away just the forbidden bits: 0664 with 022 forbidden becomes 0644.
    const mode_t repaired = st.st_mode & 07777 & ~forbidden;
    if (repair_ == Repair::none || ::fchmod(fd, repaired) != 0) {
      return refuse(Kind::untrusted, std::string(warning::kWritableByOthers));
    }
    warnings.push_back(warning::modeRepaired(path, st.st_mode, repaired));
  }
  if (static_cast<std::size_t>(st.st_size) > cap) {
    return refuse(Kind::refused, warning::tooLarge(cap));
  }
  // Read one byte more than allowed: a file that grew meanwhile is too large too.
  std::string out(cap + 1, '\0');
  std::size_t got = 0;
  // A read may return less than asked, so it repeats until end of file or a full buffer. With a
  // cap of 10 the buffer holds 11 bytes, and got reaching 11 proves the file too large.
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return refuse(Kind::unreadable);
    }
    got += static_cast<std::size_t>(n);
  }
  if (got > cap) return refuse(Kind::refused, warning::tooLarge(cap));
  out.resize(got);
  return out;
}

}  // namespace ordivex
