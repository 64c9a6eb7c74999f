// Durations as the log writes them.
#pragma once

#include <chrono>
#include <string>

namespace ordivex {

// A pause written as Go writes durations: "5ms", "1s", "1.5s".
std::string formatPause(std::chrono::milliseconds pause);

}  // namespace ordivex
