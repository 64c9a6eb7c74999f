// The service's per-user configuration directory, computed on each call.
#pragma once

#include <string>

namespace ordivex {

// The platform's per-user configuration base, or the empty text when the
// platform cannot name one. One definition per platform.
std::string platformUserConfigDir();

// The user's home directory from HOME, or the empty text.
std::string homeDir();

// The platform's directory joined with "zentavolta-ordivex"; when the platform
// names none, the home directory joined with ".config" (home empty: the
// relative ".config"). Never fails.
std::string configDir();

// Where an administrator fixes settings for every user of the computer: the
// machine-wide folder (Linux /etc/zentavolta-ordivex, macOS
// /Library/Application Support/zentavolta-ordivex), or on Windows the policy
// key under HKLM. One definition per platform.
std::string machineSettingsPlace();

}  // namespace ordivex
