#include "card/pnp_notification.h"

namespace ordivex {

// pcsc-lite reports readers attached and removed through the pseudo-reader.
bool pnpNotificationWorks() { return true; }

}  // namespace ordivex
