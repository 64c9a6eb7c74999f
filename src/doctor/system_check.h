// What the desk's system must offer the service: the smart-card service's
// start (Linux: pcscd.socket) and the approval dialog's program and display.
// One definition of each per platform (system_check-<platform>.cc).
#pragma once

#include "doctor/check.h"

namespace ordivex::doctor {

// Whether the smart-card service starts when asked; nothing to check on
// some platforms.
CheckResults checkPcscStart();

// The dialog program and what it needs to show a window: on Linux the
// display the service's dialog uses (the service on `port` looked at, when
// it runs), connected to.
CheckResults checkDialogProgram(long long port);

}  // namespace ordivex::doctor
