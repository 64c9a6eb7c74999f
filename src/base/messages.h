// The French texts the service shows to people, gathered in one place: the
// replies of /eid and /pair with the card read's failures, the approval
// dialog, and the pairing lines of the log.
#pragma once

#include <string_view>

namespace ordivex {

// Replies (the value of "error" in the JSON body).
inline constexpr std::string_view kPairingBusy = "une demande d'autorisation est déjà en cours";
inline constexpr std::string_view kPairingRefused = "autorisation refusée";

// The failures of a card read (readEidOnce), shown to users as they are.
inline constexpr std::string_view kErrorNoPcsc = "PC/SC indisponible (pcscd non démarré ?)";
inline constexpr std::string_view kErrorReadFailed = "lecture de la carte impossible";
inline constexpr std::string_view kErrorNoCard = "aucune carte lue (lecteur/carte absent ?)";
// The failure of readCardFile when the file cannot be selected.
inline constexpr std::string_view kErrorSelectFailed = "SELECT échoué";

// The approval dialog.
inline constexpr std::string_view kDialogTitle = "ZentaVolta — lecteur de cartes";
inline constexpr std::string_view kApproveButton = "Autoriser";
inline constexpr std::string_view kRefuseButton = "Refuser";

// The message template, with "%s" where the origin goes.
inline constexpr std::string_view kDialogMessageTemplate =
    "%s souhaite lire la carte d'identité insérée dans votre lecteur.\n\n"
    "N'autorisez que si vous venez de le demander dans ZentaVolta.";

// The AppleScript statement, with "%s" where the quoted message goes. It
// names the title and the buttons above.
inline constexpr std::string_view kDialogScriptTemplate =
    "display dialog %s with title \"ZentaVolta — lecteur de cartes\" "
    "buttons {\"Refuser\",\"Autoriser\"} default button \"Refuser\" with icon caution";
static_assert(kDialogScriptTemplate.find(kDialogTitle) != std::string_view::npos);
static_assert(kDialogScriptTemplate.find("{\"Refuser\",\"Autoriser\"}") != std::string_view::npos);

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

// The service was asked to stop (the signal's name follows the first part)
// while an approval dialog was open; the dialog was closed.
inline constexpr std::string_view kLogStopClosedDialog = "[ordivex] arrêt demandé (";
inline constexpr std::string_view kLogStopClosedDialogEnd = ") : dialogue d'autorisation fermé";

// The log line when the dialog cannot be shown: the start failure's text
// goes between the two parts.
inline constexpr std::string_view kLogDialogUnavailable =
    "[ordivex] dialogue d'autorisation indisponible (";
inline constexpr std::string_view kLogDialogUnavailableEnd = ") — refus";

// The fatal line when no pairing token can be made at start; the failure's
// text follows.
inline constexpr std::string_view kLogTokenImpossible =
    "[ordivex] génération du jeton impossible : ";

}  // namespace ordivex
