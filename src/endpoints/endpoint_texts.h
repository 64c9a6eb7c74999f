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

// Replies of the paths that ask for the holder's PIN.
inline constexpr std::string_view kErrorBadChallenge = "invalid challenge";
inline constexpr std::string_view kErrorBadHash = "invalid hash";
inline constexpr std::string_view kPinCancelled = "code PIN non saisi (annulé)";
inline constexpr std::string_view kPinBlocked = "code PIN bloqué";
inline constexpr std::string_view kPinDialogUnavailable = "dialogue du code PIN indisponible";

// Log lines of a PIN request: each text is followed by the origin (the
// wrong PIN's, by the tries left; the failure's, by its detail). None ever
// holds the PIN.
inline constexpr std::string_view kLogPinAsked = "[ordivex] code PIN demandé par ";
inline constexpr std::string_view kLogPinWrong = "[ordivex] code PIN erroné, essais restants : ";
inline constexpr std::string_view kLogPinBlocked = "[ordivex] code PIN bloqué, demandé par ";
inline constexpr std::string_view kLogPinCancelled = "[ordivex] code PIN non saisi pour ";
inline constexpr std::string_view kLogPinSigned = "[ordivex] signature de la carte remise à ";
inline constexpr std::string_view kLogPinAbandoned = "[ordivex] code PIN abandonné par ";
inline constexpr std::string_view kLogPinFailed = "[ordivex] opération de la carte échouée : ";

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
