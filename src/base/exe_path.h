// The path of the running program, as the system reported it at exec time.
#pragma once

#include <string>
#include <string_view>

#include "base/expected.h"

namespace ordivex {

// The working directory when the process started, or the error of that
// lookup ("getcwd: <reason>"). Taken once, before main runs.
using StartDir = Expected<std::string>;
const StartDir& startDir();

// The program path that the system handed to the new process, unresolved;
// the empty text when it reported none. One definition per platform.
std::string reportedExecutable();

// Whether the system takes path as absolute: beginning with "/" on POSIX
// systems. One definition per platform.
bool isAbsolutePath(std::string_view path);

// Makes the reported path absolute without touching it otherwise:
// - empty: the error "cannot find executable path";
// - absolute (isAbsolutePath): unchanged;
// - relative: the start directory, "/" and the path, with a leading "./"
//   dropped when the path is longer than two characters; "." and ".."
//   elements stay and symbolic links are not resolved. When the start
//   directory could not be taken, its error.
Expected<std::string> absoluteExecutable(std::string_view reported, const StartDir& dir);

// absoluteExecutable of this process's reported path and start directory.
Expected<std::string> executablePath();

}  // namespace ordivex
