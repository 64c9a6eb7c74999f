// Windows: the file operations with the wide (UTF-16) Win32 calls, so that
// any path in UTF-8 works. Modes do not apply: files and folders take the
// access rules of the folder they are made in (the user's profile).
#include <windows.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "base/file_io.h"
#include "base/path_join.h"
#include "base/random_bytes.h"
#include "base/win_text.h"

namespace ordivex {

namespace {

// code comes from GetLastError, except for the ERROR_DIRECTORY that makeDirs passes itself.
std::string errorText(std::string_view operation, std::string_view path, DWORD code) {
  std::string text(operation);
  text += ' ';
  text += path;
  text += ": ";
  text += windowsReason(code);
  return text;
}

// Closes h at the end of the scope, so the early returns below need no cleanup of their own.
// INVALID_HANDLE_VALUE means there is nothing to close; code that closes h by hand must store it,
// or the handle is closed twice. A copy would be a second owner of the same handle.
struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

bool writeHandle(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    // WriteFile takes a 32-bit length, so pieces are capped at 2^30 bytes: 2.5 GiB goes out as 1,
    // 1 and 0.5 GiB when the writes are complete. After a short write, just the written bytes are
    // dropped.
    const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(h, data.data(), chunk, &written, nullptr)) return false;
    data.remove_prefix(written);
  }
  return true;
}

std::string randomSuffix() {
  unsigned char bytes[6];
  static std::atomic<unsigned> counter{0};
  std::string s;
  // Without random bytes the name falls back to process id and counter, "4312-0" and then
  // "4312-1", which differs between running processes and between threads. Otherwise six bytes
  // give twelve hex digits.
  if (!randomBytes(bytes, sizeof bytes)) {
    s = std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter++);
    return s;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char b : bytes) {
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 0xF]);
  }
  return s;
}

}  // namespace

Expected<std::string> readWholeFile(const std::string& path) {
  // The three share flags let other processes keep reading, writing, renaming or deleting the file
  // while it is read here.
  Handle f{::CreateFileW(toWide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) return fail(errorText("open", path, ::GetLastError()));
  std::string out;
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(f.h, buf, sizeof buf, &n, nullptr)) {
      return fail(errorText("read", path, ::GetLastError()));
    }
    // A successful read of 0 bytes is the end of the file; errors show in the return value
    // instead.
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // _write returns an int, so the 2^30 cap also keeps a full count positive and apart from the
    // -1 of a failure.
    const unsigned chunk =
        data.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(data.size());
    const int n = ::_write(fd, data.data(), chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Expected<void> writeFileAtomically(const std::string& path, std::string_view content, mode_t,
                                   OldMode old) {
  const std::wstring target = toWide(path);
  // The old value decides just whether this write probe runs; the steps after it are the same for
  // both.
  if (old == OldMode::keep) {
    // Only a file we may write is replaced, as writing in place would.
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      Handle probe{::CreateFileW(target.c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
      if (probe.h == INVALID_HANDLE_VALUE) return fail(errorText("open", path, ::GetLastError()));
    }
  }
  const std::string dir = parentDir(path);
  // The temporary sits beside the target because MoveFileExW, called below without
  // MOVEFILE_COPY_ALLOWED, cannot move a file to another volume.
  const std::string tmp =
      joinPath({dir.empty() ? "." : dir, "." + baseName(path) + "-" + randomSuffix()});
  const std::wstring wideTmp = toWide(tmp);
  {
    // The enclosing block closes f before the move: share mode 0 would make MoveFileExW fail while
    // the handle is open. CREATE_NEW refuses a name that is already taken, so no other file is
    // overwritten.
    Handle f{::CreateFileW(wideTmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (f.h == INVALID_HANDLE_VALUE) return fail(errorText("open", path, ::GetLastError()));
    if (!writeHandle(f.h, content) || !::FlushFileBuffers(f.h)) {
      // The code is saved before CloseHandle and DeleteFileW can replace it. The close comes
      // before the delete, which share mode 0 would otherwise block.
      const DWORD err = ::GetLastError();
      ::CloseHandle(f.h);
      f.h = INVALID_HANDLE_VALUE;
      ::DeleteFileW(wideTmp.c_str());
      return fail(errorText("write", path, err));
    }
  }
  if (!::MoveFileExW(wideTmp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD err = ::GetLastError();
    ::DeleteFileW(wideTmp.c_str());
    return fail(errorText("rename", path, err));
  }
  return {};
}

Expected<void> makeDirs(const std::string& dir, mode_t mode) {
  // Drive roots end the recursion as "/" does: "C:" has size 2 and "C:/" size 3, both with the
  // colon at index 1.
  if (dir.empty() || dir == "/" || dir == "." || (dir.size() == 2 && dir[1] == ':') ||
      (dir.size() == 3 && dir[1] == ':')) {
    return {};
  }
  const std::wstring wide = toWide(dir);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return fail(errorText("mkdir", dir, ERROR_DIRECTORY));
  }
  // Parents are made first, down from the deepest folder that exists; the first failure ends the
  // chain.
  if (auto parent = makeDirs(parentDir(dir), mode); !parent) return parent;
  if (!::CreateDirectoryW(wide.c_str(), nullptr)) {
    const DWORD err = ::GetLastError();
    // Made meanwhile by someone else, or already there: fine if a folder.
    attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return {};
    }
    return fail(errorText("mkdir", dir, err));
  }
  return {};
}

int openForAppend(const std::string& path) {
  // _O_BINARY keeps the C runtime from turning a line feed into carriage return and line feed.
  return ::_wopen(toWide(path).c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

bool renameReplacing(const std::string& from, const std::string& to) {
  // Without the flag the move fails when the destination exists, where POSIX rename replaces it.
  return ::MoveFileExW(toWide(from).c_str(), toWide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace ordivex
