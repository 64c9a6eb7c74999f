/*
 * Builds log lines and error texts by joining fixed fragments, French or English, with the pieces
 * the caller passes. The pieces go in as they come, neither escaped nor checked, and the fragments
 * hold no line end.
 */
#include "transport/transport_texts.h"

#include <string>

#include "base/text_join.h"

namespace ordivex {

std::string ipv6NotServedLine(std::string_view address, std::string_view call,
                              std::string_view reason) {
  // The address goes in twice, as a URL and in the error detail. With address [::1]:80, call bind
  // and reason R, the line ends in "(listen tcp [::1]:80: bind: R)".
  return join({"[ordivex] attention : http://", address,
               " non servi, seul 127.0.0.1 l'est (listen tcp ", address, ": ", call, ": ", reason,
               ")"});
}

std::string alsoListeningLine(std::string_view address) {
  return join({"[ordivex] écoute aussi sur http://", address});
}

std::string noLongerServedLine(std::string_view address, std::string_view failure) {
  return join({"[ordivex] attention : http://", address, " n'est plus servi (", failure, ")"});
}

std::string connectionDroppedLine(std::string_view what) {
  return join({"http: Connection error: ", what, "; connection closed"});
}

std::string otherUserRefusedLine(std::string_view who) {
  return join(
      {"[ordivex] connexion refusée : elle vient d'un autre utilisateur de cet ordinateur (", who,
       ")"});
}

std::string acceptFailedText(std::string_view address) {
  return join({"accept tcp ", address, ": failed"});
}

std::string acceptStoppedText(std::string_view address) {
  return join({"accept tcp ", address, ": stopped"});
}

std::string acceptRetryLine(std::string_view failure, std::string_view pause) {
  return join({"http: Accept error: ", failure, "; retrying in ", pause});
}

}  // namespace ordivex
