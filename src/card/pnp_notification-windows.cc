#include "card/pnp_notification.h"

namespace ordivex {

// The smart-card service reports readers attached and removed through the
// pseudo-reader, under the same name.
bool pnpNotificationWorks() { return true; }

// The Smart Cards for Windows service (SCardSvr) is a demand-start service
// (its service description in Microsoft's "Smart Cards for Windows Service":
// start="demand"), started when a reader is attached and stopped once none
// is; meanwhile SCardEstablishContext answers SCARD_E_NO_SERVICE, and
// SCardAccessStartedEvent's event tells when it has started.
bool noServiceMeansNoReader() { return true; }

}  // namespace ordivex
