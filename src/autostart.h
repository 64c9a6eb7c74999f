// Login autostart: the per-user launch agent that starts the service at
// login, and the command words "install" and "uninstall" that write and
// remove it. Only the file is written or removed; the launch agent facility
// reads it at the next login.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ordivex {

enum class CommandWord { install, uninstall };

// The command word named by the first argument, compared exactly:
// "install", "-install", "--install", "uninstall", "-uninstall",
// "--uninstall". Anything else is no command word.
std::optional<CommandWord> commandWord(std::string_view firstArg);

// Runs the word: writes or removes the agent file, prints the result line on
// standard output and returns exit status 0; on failure writes the fatal
// line and ends the process with status 1.
int runCommandWord(CommandWord word);

// HOME (empty when unset) joined with "Library", "LaunchAgents" and the
// agent label followed by ".plist".
std::string plistPath();

// The agent's property list: Label, ProgramArguments holding the program
// alone, RunAtLoad true, KeepAlive false. In the program path "&", "<" and
// ">" become entities; everything else, the label included, is written as
// it stands.
std::string plistContent(std::string_view label, std::string_view program);

// Writes the property list for this executable. Missing folders are made
// 0755 and a new file 0644 (both less the umask); an existing file is
// emptied and rewritten, keeping its mode. The first failure's text, or
// nothing on success.
std::optional<std::string> installAutostart();

// Removes the property list; a missing file is success. The failure's
// text, or nothing.
std::optional<std::string> uninstallAutostart();

// When error holds a text: writes "[ordivex] <label> : <error>" to the log
// and ends the process with status 1.
void must(std::string_view label, const std::optional<std::string>& error);

}  // namespace ordivex
