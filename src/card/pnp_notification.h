// What the platform's PC/SC does when readers come and go: the pseudo-reader
// that reports them, and whether its smart-card service runs only while a
// reader is attached.
#pragma once

namespace ordivex {

// The reader name that a change wait can hold, next to the real readers, to
// end when a reader is attached or removed.
inline constexpr const char* kPnpNotificationReader = "\\\\?PnP?\\Notification";

// Whether the platform's PC/SC reports attached and removed readers through
// kPnpNotificationReader; where it does not, the readers are listed again
// at least once a second.
bool pnpNotificationWorks();

// Whether SCARD_E_NO_SERVICE, when a context is established, means that no
// reader is attached yet: the smart-card service runs only while one is.
bool noServiceMeansNoReader();

}  // namespace ordivex
