#include "card/pnp_notification.h"

namespace ordivex {

// macOS's PCSC framework accepts the pseudo-reader but never reports through
// it: the readers are listed again instead.
bool pnpNotificationWorks() { return false; }

// The PCSC framework answers whether or not a reader is attached.
bool noServiceMeansNoReader() { return false; }

}  // namespace ordivex
