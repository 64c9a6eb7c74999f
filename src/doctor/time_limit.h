// Runs a probe that may block (the smart-card service, a hung program) on a
// thread of its own, and gives up on it after a limit: doctor reports the
// probe and goes on, and ends without waiting for the thread.
#pragma once

#include <chrono>
#include <functional>

#include "doctor/check.h"

namespace ordivex::doctor {

// work's results, or onTimeout when work has not returned within limit. A
// work that never returns keeps its thread; the program ends without it.
CheckResults withTimeLimit(std::function<CheckResults()> work, std::chrono::milliseconds limit,
                           CheckResults onTimeout);

}  // namespace ordivex::doctor
