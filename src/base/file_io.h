// File operations the service shares: reading a whole file, writing all of a
// buffer, replacing a file atomically, and making a folder with its missing
// parents. One definition per system family: file_io-posix.cc (Linux, macOS)
// and file_io-windows.cc.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/expected.h"

namespace ordivex {

// The whole content of the file at path. Fails on any failure (no such file,
// no permission, a directory, a read error), worded "<op> <path>: <reason>"
// with op open or read.
Expected<std::string> readWholeFile(const std::string& path);

// Writes all of data to fd, going on after interruptions. False on a write
// failure, with errno set.
bool writeAll(int fd, std::string_view data);

// Replaces the file at path with content, atomically: the bytes go to a
// temporary file in the same folder (created 0600, so no other user can read
// them meanwhile), which gets its final mode, is flushed to disk and renamed
// over path. Readers see the old file or the new one, never a part; a failure
// leaves the old file as it was and no temporary file behind. A new file gets
// `mode` less the umask; an existing file keeps its mode, and one the process
// may not write is refused as opening it for writing would be. With
// OldMode::drop the file always gets `mode` less the umask, whatever the old
// file was, and an old file is replaced whenever the folder allows it (for a
// secret, whose mode must never be inherited). Failures are worded
// "<op> <path>: <reason>" with op open, write, close or rename.
enum class OldMode { keep, drop };
Expected<void> writeFileAtomically(const std::string& path, std::string_view content, mode_t mode,
                                   OldMode old = OldMode::keep);

// Makes dir and its missing parents with the given mode (less the umask),
// leaving existing folders alone. The error is worded "mkdir <path>: <reason>";
// a path element that exists but is no folder gives "not a directory".
Expected<void> makeDirs(const std::string& dir, mode_t mode);

// Opens the file at path for appending, creating it 0600 (the user's alone),
// not inherited by programs the service starts. The descriptor, or -1.
int openForAppend(const std::string& path);

// Renames from to to, replacing a file at to. False on failure.
bool renameReplacing(const std::string& from, const std::string& to);

}  // namespace ordivex
