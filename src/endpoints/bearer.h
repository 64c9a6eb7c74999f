// The bearer check of a request against the pairing token.
#pragma once

#include <string_view>

#include "pipeline/http_types.h"

namespace ordivex {

// Equal texts of equal length, in a time that depends on the length alone.
bool constantTimeEqual(std::string_view a, std::string_view b);

// The request's first "Authorization" header is "Bearer " and the token.
// Always true in the development mode (allowNoToken).
bool tokenOK(const Request& req, bool allowNoToken, std::string_view pairingToken);

}  // namespace ordivex
