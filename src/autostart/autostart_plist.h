// The macOS launch agent's file: its place and its bytes. Plain functions,
// built on every platform so that the file is tested everywhere.
#pragma once

#include <string>
#include <string_view>

namespace ordivex {

// HOME (empty when unset) joined with "Library", "LaunchAgents" and the
// agent label followed by ".plist".
std::string plistPath();

// The agent's property list: Label, ProgramArguments holding the program
// alone, RunAtLoad true, KeepAlive restarting it after a crash. In the program path "&", "<" and
// ">" become entities; everything else, the label included, is written as
// it stands.
std::string plistContent(std::string_view label, std::string_view program);

// "/Library/LaunchAgents/" and the agent label followed by ".plist": the
// launch agent of every user of the Mac.
std::string machinePlistPath();

// The machine-wide agent's property list: as plistContent, with the
// environment variable ORDIVEX_TRUST_AT_START=1, so that each user's copy
// trusts its certificate at its first start.
std::string machinePlistContent(std::string_view label, std::string_view program);

}  // namespace ordivex
