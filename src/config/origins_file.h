// The origins file: extra allowed origins, one per line, in the
// configuration directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/config_folder.h"

namespace ordivex {

// A line of the origins file that is no origin.
struct SkippedLine {
  int number;        // from 1
  std::string text;  // trimmed, as in the file
  std::string_view reason;
};

struct OriginsText {
  std::vector<std::string> origins;
  std::vector<SkippedLine> skipped;
};

// The text of an origins file: one origin per line, trimmed; blank lines and
// lines starting with "#" left out. A line holding anything but printable
// ASCII, or the origin "null" (which sandboxed frames and local files send),
// is skipped.
OriginsText readOriginsText(std::string_view content);

// The origins of the file "origins" in the folder (at most 1 MiB, mode of a
// file of the user's made not writable by group or others). Quietly none
// when the file is missing or the system refuses it; a file that cannot be
// trusted, a symbolic link, a special file or a file too large is ignored
// with a warning, and so is each skipped line.
std::vector<std::string> readExtraOrigins(const ConfigFolder& folder, Warnings& warnings);

// The origins of a text in the origins file's form, read from `place`; each
// skipped line is a warning naming the place.
std::vector<std::string> originsOfText(std::string_view place, std::string_view content,
                                       Warnings& warnings);

// The origins file's size cap.
inline constexpr std::size_t kOriginsFileCap = 1 << 20;

}  // namespace ordivex
