// The handlers' texts: their refusals (the value of "error" in the JSON
// body) and the log lines of a pairing.
#pragma once

#include <string_view>

namespace ordivex {

// Replies (the value of "error" in the JSON body).
inline constexpr std::string_view kErrorBadHost = "bad host";
inline constexpr std::string_view kErrorMethodNotAllowed = "method not allowed";
inline constexpr std::string_view kErrorOriginNotAllowed = "origin not allowed";
inline constexpr std::string_view kErrorBadToken = "invalid or missing token";
inline constexpr std::string_view kErrorTooManyStreams = "too many event streams";
inline constexpr std::string_view kPairingBusy = "une demande d'autorisation est déjà en cours";
inline constexpr std::string_view kPairingRefused = "autorisation refusée";

// Log lines of a pairing: each text is followed by the origin.
inline constexpr std::string_view kLogPairingAsked = "[ordivex] demande d'appairage de ";
inline constexpr std::string_view kLogPairingAskedEnd = " — dialogue affiché";
inline constexpr std::string_view kLogPairingGranted = "[ordivex] appairage accordé à ";
inline constexpr std::string_view kLogPairingRefused =
    "[ordivex] appairage refusé (ou expiré) pour ";
// The page that asked went away while its dialog was open: the origin goes
// between the two parts.
inline constexpr std::string_view kLogPairingAbandoned = "[ordivex] appairage abandonné par ";
inline constexpr std::string_view kLogPairingAbandonedEnd = " (page fermée)";

}  // namespace ordivex
