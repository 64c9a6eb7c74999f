/*
 * Reads the display variables out of systemctl's listing or an environment block, and puts a
 * session's set into another block. Both readers hand their entries to take, so a single filter
 * decides what enters a DisplayVariables map, and withSessionDisplay uses the same list of names
 * to decide what leaves the base.
 */
#include <cstdlib>

#include "base/subprocess.h"
#include "dialog/session_display.h"

extern char** environ;

namespace ordivex {

namespace {

bool isDisplayVariable(std::string_view name) {
  for (const auto v : kDisplayVariables) {
    if (name == v) return true;
  }
  return false;
}

// "NAME=value" into the map when NAME is a display variable and the value
// stands plain.
void take(std::string_view line, DisplayVariables& into) {
  // The first '=' splits, so a value may hold more of them: "XAUTHORITY=/a=b" gives "/a=b".
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  const std::string_view name = line.substr(0, eq);
  const std::string_view value = line.substr(eq + 1);
  // systemctl(1), show-environment: a value with white space or characters
  // special to the shell is written in $'...' quoting.
  if (!isDisplayVariable(name) || value.substr(0, 2) == "$'") return;
  // A name that comes twice keeps its last value; "DISPLAY=" is kept with an empty one.
  into[std::string(name)] = std::string(value);
}

}  // namespace

bool startedByUserManager() {
  const char* pid = std::getenv("MANAGERPID");
  return pid != nullptr && *pid != '\0';
}

DisplayVariables displayVariablesIn(std::string_view shown) {
  DisplayVariables out;
  while (!shown.empty()) {
    const std::size_t end = shown.find('\n');
    take(shown.substr(0, end), out);
    // Without this break a last line with no newline would loop for ever: npos + 1 wraps to 0 and
    // nothing would be removed.
    if (end == std::string_view::npos) break;
    shown.remove_prefix(end + 1);
  }
  return out;
}

DisplayVariables displayVariablesOf(const std::vector<std::string>& environment) {
  DisplayVariables out;
  for (const auto& e : environment) take(e, out);
  return out;
}

std::vector<std::string> withSessionDisplay(const std::vector<std::string>& base,
                                            const DisplayVariables& session) {
  std::vector<std::string> out;
  out.reserve(base.size() + session.size());
  for (const auto& e : base) {
    // An entry without '=' is compared whole, so a bare "DISPLAY" is dropped too.
    if (!isDisplayVariable(std::string_view(e).substr(0, e.find('=')))) out.push_back(e);
  }
  for (const auto& [name, value] : session) out.push_back(name + "=" + value);
  return out;
}

std::vector<std::string> ownEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

Expected<DisplayVariables> userManagerDisplay(std::chrono::milliseconds limit) {
  const std::vector<std::string> argv{"systemctl", "--user", "show-environment"};
  const Expected<RunResult> run = runWithLimit(argv, limit);
  if (!run) return fail(run.error());
  // The exit status is looked at only once the run is known to have finished.
  if (run->end != RunEnd::finished) return fail("systemctl --user show-environment: no answer");
  if (!run->outcome.exited || run->outcome.status != 0) {
    return fail("systemctl --user show-environment: exit status " +
                std::to_string(run->outcome.status));
  }
  return displayVariablesIn(run->outcome.output);
}

}  // namespace ordivex
