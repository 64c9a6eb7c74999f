#include "card/pnp_notification.h"

namespace ordivex {

// macOS's PCSC framework accepts the pseudo-reader but never reports through
// it: the readers are listed again instead.
bool pnpNotificationWorks() { return false; }

}  // namespace ordivex
