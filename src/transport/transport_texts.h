// The HTTP server's log lines: the [::1] listener, a connection dropped and
// an accept failure that passes (transport_texts.cc).
#pragma once

#include <string>
#include <string_view>

namespace ordivex {

// The [::1] listener: not served (the call that failed and the system's
// reason), served, or no longer served after an accept failure.
std::string ipv6NotServedLine(std::string_view address, std::string_view call,
                              std::string_view reason);
std::string alsoListeningLine(std::string_view address);
std::string noLongerServedLine(std::string_view address, std::string_view failure);

// A connection dropped by an exception, and an accept failure that passes.
std::string connectionDroppedLine(std::string_view what);
std::string acceptRetryLine(std::string_view failure, std::string_view pause);

// A connection from another user's program (`who`: "uid 65534", a Windows
// security identifier), closed at accept; and one whose owner the system
// would not tell.
std::string otherUserRefusedLine(std::string_view who);
inline constexpr std::string_view kUnknownPeerRefused =
    "[ordivex] connexion refusée : le système ne dit pas à quel utilisateur elle appartient";

// Why accepting on `address` ended: it failed, or the loop stopped.
std::string acceptFailedText(std::string_view address);
std::string acceptStoppedText(std::string_view address);

}  // namespace ordivex
