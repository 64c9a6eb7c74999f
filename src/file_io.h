// File operations the service shares: reading a whole file, writing all of a
// buffer, and making a folder with its missing parents.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace ordivex {

// Reads the whole regular file at path into out. False on any failure (no
// such file, no permission, a directory, a read error); out is then empty.
bool readWholeFile(const std::string& path, std::string& out);

// Writes all of data to fd, going on after interruptions. False on a write
// failure, with errno set.
bool writeAll(int fd, std::string_view data);

// Makes dir and its missing parents with the given mode (less the umask),
// leaving existing folders alone. The error is worded "mkdir <path>: <reason>";
// a path element that exists but is no folder gives "not a directory".
std::optional<std::string> makeDirs(const std::string& dir, mode_t mode);

}  // namespace ordivex
