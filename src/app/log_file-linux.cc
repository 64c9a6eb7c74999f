// Linux: standard error is kept, by the journal under systemd or by whoever
// started the service; no file of our own.
#include "app/log_file.h"

namespace ordivex {

std::string platformLogFile() { return ""; }

std::string logPlaces() {
  return "sortie d'erreur standard ; démarré par systemd (ordivex install) : "
         "journalctl --user -u ordivex";
}

}  // namespace ordivex
