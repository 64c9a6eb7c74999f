// Windows: the folder lies in the user's profile, whose access rules keep
// other users out; its files are opened without following a link (a
// reparse point is refused as a symbolic link is elsewhere), must be plain
// files and are read up to the cap. Modes do not apply.
#include <windows.h>

#include "base/path_join.h"
#include "base/win_text.h"
#include "config/config_folder.h"
#include "config/config_texts.h"

namespace ordivex {

namespace {

Unexpected<FileRefusal> refuse(FileRefusal::Kind kind, std::string reason = {}) {
  return {FileRefusal{kind, std::move(reason)}};
}

bool missing(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

}  // namespace

ConfigFolder::ConfigFolder(std::string path, Warnings&, Repair repair, Owner owner)
    : path_(std::move(path)), repair_(repair), owner_(owner) {
  const std::string opened = path_.empty() ? "." : path_;
  const DWORD attributes = ::GetFileAttributesW(toWide(opened).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    openError_ = static_cast<int>(::GetLastError());
    return;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    openError_ = ERROR_DIRECTORY;
    return;
  }
  fd_ = 0;  // there, and a folder
}

bool ConfigFolder::found() const { return fd_ >= 0 || !missing(static_cast<DWORD>(openError_)); }

ConfigFolder::~ConfigFolder() = default;

Expected<std::string, FileRefusal> ConfigFolder::read(std::string_view name, std::size_t cap,
                                                      mode_t, Warnings&, TooOpen) const {
  using Kind = FileRefusal::Kind;
  if (fd_ < 0) {
    return refuse(missing(static_cast<DWORD>(openError_)) ? Kind::missing : Kind::unreadable);
  }
  const std::string path = joinPath({path_, std::string(name)});
  HANDLE f =
      ::CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    return refuse(missing(::GetLastError()) ? Kind::missing : Kind::unreadable);
  }
  struct Closer {
    HANDLE h;
    ~Closer() { ::CloseHandle(h); }
  } closer{f};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(f, &info)) return refuse(Kind::unreadable);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return refuse(Kind::refused, std::string(warning::kSymlink));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      ::GetFileType(f) != FILE_TYPE_DISK) {
    return refuse(Kind::refused, std::string(warning::kNotRegular));
  }
  const unsigned long long size =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > cap) return refuse(Kind::refused, warning::tooLarge(cap));
  // Read one byte more than allowed: a file that grew meanwhile is too large too.
  std::string out(cap + 1, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(out.size() - got);
    if (!::ReadFile(f, out.data() + got, want, &n, nullptr)) return refuse(Kind::unreadable);
    if (n == 0) break;
    got += n;
  }
  if (got > cap) return refuse(Kind::refused, warning::tooLarge(cap));
  out.resize(got);
  return out;
}

}  // namespace ordivex
