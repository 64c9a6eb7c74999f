// Stopping the service by SIGTERM or SIGINT without leaving an approval
// dialog open behind it.
#pragma once

#include <chrono>
#include <string>

namespace ordivex {

// How long the stop waits for the dialog programs to be killed and reaped.
inline constexpr std::chrono::milliseconds kStopDialogWait{2000};

// Blocks SIGTERM and SIGINT in the calling thread, and so in every thread it
// starts from then on, and starts the one thread that waits for them. On
// either, the dialog programs still open are killed and reaped, one line is
// logged when there was one, and the process ends by that same signal, as it
// would have without this. Call before the service starts any other thread.
// Should the thread not start, the signals are unblocked again and end the
// process as before.
void handleStopSignals();

// The line logged when a stop by signal closed a dialog.
std::string stopClosedDialogLine(int signal);

}  // namespace ordivex
