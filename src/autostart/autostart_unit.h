// The Linux start at login: the systemd user unit and the XDG autostart
// entry, their places and their bytes. Plain functions, tested on their own.
#pragma once

#include <string>
#include <string_view>

#include "base/expected.h"

namespace ordivex {

// The unit's name, also what `journalctl --user -u ordivex` looks for.
inline constexpr char kUnitName[] = "ordivex.service";

// The per-user configuration base ($XDG_CONFIG_HOME when absolute, else
// HOME/.config, HOME empty: the relative ".config") joined with
// "systemd/user/ordivex.service".
std::string unitPath();

// The same base joined with "autostart/ordivex.desktop".
std::string desktopEntryPath();

// The program as the executable of a unit's ExecStart line: in double
// quotes, "%" written "%%" so that systemd expands no specifier ("$" stays:
// variables are not expanded in the executable). systemd refuses an
// executable holding a quote, a backslash or a control character: such a
// path is an error.
Expected<std::string> unitExecWord(std::string_view program);

// The program as the Exec value of a desktop entry: in double quotes, with
// '"', "`", "$" and "\" escaped by "\" (a backslash then doubled again, as
// the entry's string escapes ask), "%" written "%%", and line feed, tab and
// carriage return written "\n", "\t", "\r".
std::string desktopExecValue(std::string_view program);

// The systemd user unit that starts the program with the user's graphical
// session (wanted by graphical-session.target, ordered after it and stopped
// with it) and restarts it when it fails.
// The errors of unitExecWord.
Expected<std::string> unitContent(std::string_view program);

// The XDG autostart entry that starts the program at login.
std::string desktopEntryContent(std::string_view program);

}  // namespace ordivex
