#include "card/pnp_notification.h"

namespace ordivex {

// pcsc-lite reports readers attached and removed through the pseudo-reader.
bool pnpNotificationWorks() { return true; }

// pcscd runs (or is started by its socket) whether or not a reader is
// attached: without it, there is no smart-card service.
bool noServiceMeansNoReader() { return false; }

}  // namespace ordivex
