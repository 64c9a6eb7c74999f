// The PC/SC pseudo-reader that reports readers being attached and removed.
#pragma once

namespace ordivex {

// The reader name that a change wait can hold, next to the real readers, to
// end when a reader is attached or removed.
inline constexpr const char* kPnpNotificationReader = "\\\\?PnP?\\Notification";

// Whether the platform's PC/SC reports attached and removed readers through
// kPnpNotificationReader; where it does not, the readers are listed again
// at least once a second.
bool pnpNotificationWorks();

}  // namespace ordivex
