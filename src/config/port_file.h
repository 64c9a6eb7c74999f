// The port file of the configuration folder: the port of the range that this
// user's service took the last time it could not have the first, so that it
// takes the same one again after a restart even when the one before it has
// become free meanwhile. One decimal number and a line feed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/expected.h"
#include "config/config_folder.h"

namespace ordivex {

// The remembered port: nothing when the file is missing, unreadable,
// untrusted or holds anything but a decimal number (taken as it stands: the
// caller keeps it only when it is in the range).
std::optional<std::int64_t> readRememberedPort(const ConfigFolder& folder, Warnings& warnings);

// Writes the port into the folder's port file (the folder made 0700 when it
// is missing), whole or not at all; the failure as the system words it.
Expected<void> rememberPort(const std::string& folder, std::int64_t port);

}  // namespace ordivex
