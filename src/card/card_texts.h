// The card layer's texts: the failures of a card read, shown to users as
// they are (card_failure.h gives each kind its text), and the card thread's
// log lines (card_texts.cc).
#pragma once

#include <string>
#include <string_view>

namespace ordivex {

// The failures of a card read, shown to users as they are.
#ifdef _WIN32
// Windows has no pcscd: its smart-card service is "Carte à puce" (SCardSvr),
// under that name in the services of a French Windows.
inline constexpr std::string_view kErrorNoPcsc =
    "PC/SC indisponible (service « Carte à puce » non démarré ?)";
#else
inline constexpr std::string_view kErrorNoPcsc = "PC/SC indisponible (pcscd non démarré ?)";
#endif
inline constexpr std::string_view kErrorReadFailed = "lecture de la carte impossible";
inline constexpr std::string_view kErrorNoCard = "aucune carte lue (lecteur/carte absent ?)";
// The failure of readCardFile when the file cannot be selected.
inline constexpr std::string_view kErrorSelectFailed = "SELECT échoué";
// The failure of a command that uses the PIN or a key of the card (VERIFY
// answered otherwise than the PIN rules say, MSE SET, PSO).
inline constexpr std::string_view kErrorSignFailed = "signature par la carte impossible";

// PC/SC cannot be used; the PC/SC result's name follows.
std::string pcscUnavailableLine(std::string_view resultName);

// A card in `reader` could not be read, and why.
std::string cardReadFailedLine(std::string_view reader, std::string_view detail);

}  // namespace ordivex
