// Windows: nothing to set up. There are no SIGTERM and SIGINT, and the
// approval dialog is a window of the service's own process, not a program of
// its own: whatever ends the service (Ctrl+C in a console, the end of the
// session, the task manager) takes the dialog with it, so none can stay open
// behind it.
#include "app/stop_signals.h"

namespace ordivex {

void handleStopSignals() {}

}  // namespace ordivex
