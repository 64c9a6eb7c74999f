// Linux: standard error is kept, by the journal under systemd or by whoever
// started the service; no file of our own.
#include "app/app_texts.h"
#include "app/log_file.h"

namespace ordivex {

std::string platformLogFile() { return ""; }

std::string logPlaces() { return std::string(kLogPlacesLinux); }

}  // namespace ordivex
