/*
 * Turns the text of an origins file into a list of origins and warnings. readExtraOrigins fetches
 * the user's file and hands its text to originsOfText, which has readOriginsText sort the lines
 * and then reports the skipped ones. Callers with text from elsewhere can enter at originsOfText,
 * giving the place to name in warnings.
 */
#include "config/origins_file.h"

#include "base/path_join.h"
#include "base/trim.h"
#include "config/config_texts.h"

namespace ordivex {

namespace {

// Skipped lines shown one by one; the others are counted in one line.
constexpr std::size_t kSkippedShown = 20;

// Bytes from 0x80 up fail whether char is signed (negative, below 0x20) or unsigned (above 0x7E).
// A tab inside the line fails too.
bool printableAscii(std::string_view s) {
  for (const char c : s) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

OriginsText readOriginsText(std::string_view content) {
  OriginsText out;
  std::size_t start = 0;
  int number = 0;
  // The <= lets a last line without a line feed through; "a\n" gives "a" and then an empty line,
  // which is dropped.
  while (start <= content.size()) {
    // Counted before any line is left out, so the number matches the file.
    ++number;
    std::size_t nl = content.find('\n', start);
    if (nl == std::string_view::npos) nl = content.size();
    const std::string_view line = trimSpace(content.substr(start, nl - start));
    start = nl + 1;
    if (line.empty() || line.front() == '#') continue;
    if (!printableAscii(line)) {
      out.skipped.push_back({number, std::string(line), warning::kNotPrintable});
    } else if (line == "null") {
      out.skipped.push_back({number, std::string(line), warning::kNullOrigin});
    } else {
      out.origins.emplace_back(line);
    }
  }
  return out;
}

std::vector<std::string> readExtraOrigins(const ConfigFolder& folder, Warnings& warnings) {
  using Kind = FileRefusal::Kind;
  const std::string path = joinPath({folder.path(), "origins"});
  const Expected<std::string, FileRefusal> content =
      folder.read("origins", kOriginsFileCap, 022, warnings);
  if (!content) {
    // The file is optional: missing or refused by the system, quietly none.
    const FileRefusal& r = content.error();
    if (r.kind == Kind::refused || r.kind == Kind::untrusted) {
      warnings.push_back(warning::originsIgnored(path, r.reason));
    }
    return {};
  }
  return originsOfText(path, *content, warnings);
}

std::vector<std::string> originsOfText(std::string_view place, std::string_view content,
                                       Warnings& warnings) {
  OriginsText text = readOriginsText(content);
  for (std::size_t i = 0; i < text.skipped.size() && i < kSkippedShown; ++i) {
    const SkippedLine& s = text.skipped[i];
    warnings.push_back(warning::originLineSkipped(place, s.number, s.text, s.reason));
  }
  // With 25 skipped lines, 20 are shown and this line counts 5.
  if (text.skipped.size() > kSkippedShown) {
    warnings.push_back(warning::moreOriginLinesSkipped(place, text.skipped.size() - kSkippedShown));
  }
  return std::move(text.origins);
}

}  // namespace ordivex
