#include "card/pnp_notification.h"

namespace ordivex {

// The smart-card service reports readers attached and removed through the
// pseudo-reader, under the same name.
bool pnpNotificationWorks() { return true; }

}  // namespace ordivex
