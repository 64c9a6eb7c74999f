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
// alone, RunAtLoad true, KeepAlive false. In the program path "&", "<" and
// ">" become entities; everything else, the label included, is written as
// it stands.
std::string plistContent(std::string_view label, std::string_view program);

}  // namespace ordivex
