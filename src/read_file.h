// Reading a whole file.
#pragma once

#include <string>

namespace ordivex {

// Reads the whole regular file at path into out. False on any failure (no
// such file, no permission, a directory, a read error); out is then empty.
bool readWholeFile(const std::string& path, std::string& out);

}  // namespace ordivex
