#include <unistd.h>

#include <cstdlib>

#include "autostart/tool.h"
#include "base/path_join.h"
#include "base/subprocess.h"

namespace ordivex {

bool onPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || program.empty() || program.find('/') != std::string_view::npos) {
    return false;
  }
  std::string_view rest(path);
  for (;;) {
    const std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // An empty PATH element means the current directory: "/bin::/usr/bin" is searched as "/bin",
    // "." and "/usr/bin".
    if (dir.empty()) dir = ".";
    const std::string file = dir + "/" + std::string(program);
    if (::access(file.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

std::string commandLine(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& a : argv) s += (s.empty() ? "" : " ") + a;
  return s;
}

Expected<ToolAnswer> runTool(const std::vector<std::string>& argv,
                             std::chrono::milliseconds limit) {
  const Expected<RunResult> run = runWithLimit(argv, limit);
  if (!run) return fail(commandLine(argv) + ": " + run.error().text);
  switch (run->end) {
    case RunEnd::timedOut:
      // Whole seconds are shortened: 30000 ms reads "30s", 1500 ms reads "1500ms".
      return fail(commandLine(argv) + ": no answer after " +
                  (limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + "s"
                                             : std::to_string(limit.count()) + "ms"));
    case RunEnd::stopped:
      return fail(commandLine(argv) + ": stopped");
    case RunEnd::finished:
      break;
  }
  // Here status carries the signal number; past this check it is the exit status.
  if (!run->outcome.exited) {
    return fail(commandLine(argv) + ": killed by signal " + std::to_string(run->outcome.status));
  }
  return ToolAnswer{run->outcome.status, run->outcome.output};
}

}  // namespace ordivex
