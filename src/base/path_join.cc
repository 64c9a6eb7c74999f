/*
 * Paths are handled as text alone, without a look at the file system, so folding ".." after a
 * symbolic link can name another place than the system would reach. joinPath puts the pieces
 * together and hands them to cleanPath, which splits on "/" and rebuilds; parentDir and baseName
 * only cut at the last slash.
 */
#include "base/path_join.h"

#include <vector>

namespace ordivex {

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t leadingDotDots = 0;  // ".." that cannot fold, in a relative path
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // parts holds names only, because an unfolded ".." is counted apart: "a/../../b" pops a,
      // counts one and gives "../b".
      if (!parts.empty()) {
        parts.pop_back();
      } else if (!rooted) {
        ++leadingDotDots;
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out;
  if (rooted) out = "/";
  for (std::size_t k = 0; k < leadingDotDots; ++k) {
    if (!out.empty()) out += '/';
    out += "..";
  }
  for (const auto& p : parts) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += p;
  }
  if (out.empty()) out = ".";
  return out;
}

std::string parentDir(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string baseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string joinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (const auto& e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  // Returned before cleaning, since cleanPath would turn the empty text into ".".
  if (joined.empty()) return joined;
  return cleanPath(joined);
}

}  // namespace ordivex
