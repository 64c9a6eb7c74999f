// Login autostart: the command words "install" and "uninstall", which set up
// or take away the service's start at login and end the process. How the
// start at login is made is the platform's: a launch agent on macOS, a
// systemd user unit (else an XDG autostart entry) on Linux.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace ordivex {

enum class CommandWord { install, uninstall };

// The command word named by the first argument, compared exactly:
// "install", "-install", "--install", "uninstall", "-uninstall",
// "--uninstall". Anything else is no command word.
std::optional<CommandWord> commandWord(std::string_view firstArg);

// Runs the word. install first makes the service's certificate (as the
// service's first start would) and trusts it, then sets up the start at
// login, so that the service it starts finds its certificate trusted.
// uninstall takes the start at login away, then the trust. The start at
// login's result line goes to standard output; its failure is the fatal line
// and status 1. Then the trust's line: exit status 0, or, when it failed,
// the failure in the log and status 1. install where there is no graphical
// session logs the one line saying what to do, and ends with status 1.
//
// With allUsers ("install --all-users", "uninstall --all-users"), the start
// at login of every user of the computer instead, where the platform makes
// it with this command (macOS, as root): the result line, and no
// certificate step (each user's copy trusts its certificate at its start).
int runCommandWord(CommandWord word, bool allUsers = false);

// Whether the argument after a command word asks for every user.
bool allUsersWord(std::string_view secondArg);

// What install did.
struct Installed {
  Installed(std::string l, bool s = true) : line(std::move(l)), session(s) {}
  std::string line;  // says what was done
  // False: the file is written, but there is no graphical session to start
  // it in now (a Mac reached through ssh); line says what to do.
  bool session = true;
};

// Sets up the start at login for this executable, or the first failure. One
// definition per platform.
Expected<Installed> installAutostart();

// Takes the start at login away; nothing to remove is success. Whether
// there was anything to take away. One definition per platform.
Expected<bool> uninstallAutostart();

// The same for every user of the computer: the result line, or why not. One
// definition per platform.
Expected<std::string> installAutostartForAllUsers();
Expected<std::string> uninstallAutostartForAllUsers();

// When the result is a failure: writes "[ordivex] <label> : <error>" to the
// log and ends the process with status 1.
void must(std::string_view label, const Expected<void>& result);

[[noreturn]] void mustFailed(std::string_view label, const Error& error);

// must for a result with a value: the value, or the fatal end.
template <class T>
T must(std::string_view label, Expected<T> result) {
  if (!result) mustFailed(label, result.error());
  return std::move(*result);
}

}  // namespace ordivex
