// The display of the person's graphical session, for a dialog the service
// shows. A service that the systemd user manager started may have started
// before the session (with no display at all) or outlived one: the display
// that counts is the one the session has given the manager since, which
// `systemctl --user show-environment` prints.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace ordivex {

// The variables that name a session's display and its access.
inline constexpr std::string_view kDisplayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY",
                                                         "XAUTHORITY"};

using DisplayVariables = std::map<std::string, std::string>;

// Whether the systemd user manager started this process (systemd.exec(5):
// it sets MANAGERPID for the processes it starts).
bool startedByUserManager();

// The display variables of `systemctl --user show-environment`'s output,
// where they stand in plain form ("NAME=value"; a value that needed shell
// quoting is left out).
DisplayVariables displayVariablesIn(std::string_view shown);

// The display variables of an environment block ("NAME=value" each).
DisplayVariables displayVariablesOf(const std::vector<std::string>& environment);

// `base` with its display variables replaced by the session's: those the
// session has are set, those it has not are removed.
std::vector<std::string> withSessionDisplay(const std::vector<std::string>& base,
                                            const DisplayVariables& session);

// This process's environment block.
std::vector<std::string> ownEnvironment();

// The user manager's display variables now, systemctl given at most limit;
// or why they could not be had.
Expected<DisplayVariables> userManagerDisplay(std::chrono::milliseconds limit);

}  // namespace ordivex
